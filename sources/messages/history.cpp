#include "sources/messages/history.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "platform/environment.h"
#include "sources/frame/dates.h"
#include "sources/frame/readers.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr std::string_view CLASS_NAME = "NSString";
constexpr unsigned char LENGTH_MARK = 0x2B;
constexpr unsigned char LENGTH_16 = 0x81;
constexpr unsigned char LENGTH_32 = 0x82;

bool validUTF8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
           U_SUCCESS(status);
}

// Text columns as SQLite hands them over; a stray byte that is not UTF-8 becomes U+FFFD rather
// than spoiling the whole reply line.
std::string columnText(sqlite3_stmt* st, int column) {
    const unsigned char* p = sqlite3_column_text(st, column);
    if (!p) return {};
    std::string_view raw(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(st, column)));
    if (validUTF8(raw)) return std::string(raw);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())))
        .toUTF8String(out);
    return out;
}

// Characters a URL path keeps as they are.
bool pathAllowed(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!$&'()*+,-./:;=@_~", c) != nullptr;
}

std::string percentEncoded(const std::string& path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (c != 0 && pathAllowed(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

struct Statement {
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

}  // namespace

std::string w3MessagesDBPath() {
    std::string home = platform::environmentValue("HOME").value_or("");
    return home + "/Library/Messages/chat.db";
}

bool w3MessagesDBReadable() {
    std::FILE* f = std::fopen(w3MessagesDBPath().c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::vector<std::string> w3MessagesDBURIs(const std::string& path) {
    const std::string base = "file:" + percentEncoded(path);
    return {base + "?mode=ro", base + "?mode=ro&immutable=1"};
}

// What a connection shows at its first read when its file is out of reach.
static bool w3OpenFailure(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

MessagesDB w3OpenMessagesDB(const std::vector<std::string>& uris, const char* sql) {
    MessagesDB out;
    for (const auto& uri : uris) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK || !db) {
            sqlite3_close_v2(db);
            continue;
        }
        sqlite3_busy_timeout(db, MESSAGES_BUSY_TIMEOUT_MS);
        // SQLite opens lazily: a file it cannot read shows at the first statement.
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            out.db = db;
            out.statement = st;
            out.error.clear();
            return out;
        }
        out.error = sqlite3_errmsg(db);
        out.prepareFailed = !w3OpenFailure(sqlite3_extended_errcode(db));
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        if (out.prepareFailed) return out;
    }
    return out;
}

MessagesDB::~MessagesDB() {
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}

MessagesDB::MessagesDB(MessagesDB&& o) noexcept
    : db(o.db), statement(o.statement), prepareFailed(o.prepareFailed), error(std::move(o.error)) {
    o.db = nullptr;
    o.statement = nullptr;
}

std::optional<std::string> w3AttributedText(std::string_view bytes) {
    size_t name = bytes.find(CLASS_NAME);
    if (name == std::string_view::npos) return std::nullopt;
    size_t p = bytes.find(static_cast<char>(LENGTH_MARK), name + CLASS_NAME.size());
    if (p == std::string_view::npos) return std::nullopt;
    const size_t size = bytes.size();
    if (p + 1 >= size) return std::nullopt;
    auto byte = [&](size_t i) {
        return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i]));
    };
    const unsigned char b = static_cast<unsigned char>(bytes[p + 1]);
    uint64_t length = 0;
    size_t start = 0;
    if (b == LENGTH_16) {
        if (p + 3 >= size) return std::nullopt;
        length = byte(p + 2) | (byte(p + 3) << 8);
        start = p + 4;
    } else if (b == LENGTH_32) {
        if (p + 5 >= size) return std::nullopt;
        length = byte(p + 2) | (byte(p + 3) << 8) | (byte(p + 4) << 16) | (byte(p + 5) << 24);
        start = p + 6;
    } else {
        length = b;
        start = p + 2;
    }
    if (start > size || length > size - start) return std::nullopt;
    std::string_view text = bytes.substr(start, static_cast<size_t>(length));
    if (!validUTF8(text)) return std::nullopt;
    return std::string(text);
}

std::optional<double> w3MessageDate(int64_t raw) {
    if (raw < 1) return std::nullopt;
    double seconds =
        raw <= MESSAGES_SECONDS_MAX ? static_cast<double>(raw) : static_cast<double>(raw) / 1e9;
    return MESSAGES_REFERENCE_DATE + seconds;
}

Reply w3MessagesListRecent(const Args& args) {
    const int64_t limit = lsInt(args, "limit", MESSAGES_LIST_MAX, {1, MESSAGES_LIST_MAX});
    if (!w3MessagesDBReadable()) return lsFail("access_off", "full_disk_access");
    MessagesDB opened = w3OpenMessagesDB(w3MessagesDBURIs(w3MessagesDBPath()), MESSAGES_CHAT_SQL);
    if (opened.prepareFailed) return lsFail("failed", opened.error);
    if (!opened.db) return lsFail("access_off", "full_disk_access");
    sqlite3_stmt* const chats = opened.statement;
    sqlite3_bind_int(chats, 1, static_cast<int>(limit));

    const LocalCalendar cal = LocalCalendar::current();
    std::vector<int64_t> rowIds;
    json list = json::array();
    while (sqlite3_step(chats) == SQLITE_ROW) {
        sqlite3_stmt* st = chats;
        const int64_t rowId = sqlite3_column_int64(st, 0);
        std::string text = columnText(st, 3);
        if (text.empty() && sqlite3_column_type(st, 4) == SQLITE_BLOB) {
            const void* blob = sqlite3_column_blob(st, 4);
            const int n = sqlite3_column_bytes(st, 4);
            if (blob && n > 0)
                text = w3AttributedText({static_cast<const char*>(blob), static_cast<size_t>(n)})
                           .value_or("");
        }
        if (text.empty() && sqlite3_column_int64(st, 8) != 0) text = "(attachment)";
        rowIds.push_back(rowId);
        json chat = json::object();
        chat["chat_id"] = "chat" + std::to_string(rowId);
        chat["identifier"] = columnText(st, 1);
        chat["name"] = columnText(st, 2);
        chat["last_message"] = lsClip(text, MESSAGES_LAST_TEXT_MAX);
        chat["last_at"] = cal.iso(w3MessageDate(sqlite3_column_int64(st, 5)));
        chat["from_me"] = sqlite3_column_int64(st, 6) != 0;
        chat["from"] = columnText(st, 7);
        chat["unread"] = sqlite3_column_int64(st, 9);
        list.push_back(std::move(chat));
    }

    Statement people;
    if (sqlite3_prepare_v2(opened.db, MESSAGES_PARTICIPANT_SQL, -1, &people.st, nullptr) ==
        SQLITE_OK) {
        for (size_t i = 0; i < rowIds.size(); ++i) {
            sqlite3_reset(people.st);
            sqlite3_bind_int64(people.st, 1, rowIds[i]);
            json handles = json::array();
            while (sqlite3_step(people.st) == SQLITE_ROW)
                if (sqlite3_column_type(people.st, 0) != SQLITE_NULL)
                    handles.push_back(columnText(people.st, 0));
            list[i]["participants"] = std::move(handles);
        }
    }
    const size_t total = list.size();
    return {{"ok", true}, {"chats", std::move(list)}, {"total", total}};
}

}  // namespace trel::sources
