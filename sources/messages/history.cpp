#include "sources/messages/history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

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

// ---- the descriptor VFS: an immutable database read through a descriptor ---------------------

struct DescriptorFile {
    sqlite3_file base;
    int fd;
};

int dfClose(sqlite3_file* f) {
    auto* d = reinterpret_cast<DescriptorFile*>(f);
    if (d->fd >= 0) ::close(d->fd);
    d->fd = -1;
    return SQLITE_OK;
}

int dfRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    auto* d = reinterpret_cast<DescriptorFile*>(f);
    auto* out = static_cast<char*>(buffer);
    int got = 0;
    while (got < amount) {
        const ssize_t n =
            ::pread(d->fd, out + got, static_cast<size_t>(amount - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SQLITE_IOERR_READ;
        if (n == 0) break;
        got += static_cast<int>(n);
    }
    if (got < amount) {
        // SQLite wants the rest of a short read zeroed.
        std::memset(out + got, 0, static_cast<size_t>(amount - got));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int dfWrite(sqlite3_file*, const void*, int, sqlite3_int64) {
    return SQLITE_READONLY;
}
int dfTruncate(sqlite3_file*, sqlite3_int64) {
    return SQLITE_READONLY;
}
int dfSync(sqlite3_file*, int) {
    return SQLITE_OK;
}
int dfFileSize(sqlite3_file* f, sqlite3_int64* size) {
    struct stat st {};
    if (::fstat(reinterpret_cast<DescriptorFile*>(f)->fd, &st) != 0) return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}
// Immutable: nobody else writes it as far as this reader is concerned, so no locks at all.
int dfLock(sqlite3_file*, int) {
    return SQLITE_OK;
}
int dfCheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}
int dfFileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}
int dfSectorSize(sqlite3_file*) {
    return 4096;
}
int dfDeviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_IMMUTABLE;
}

// Version 1: no shared memory and no memory mapping, which an immutable read needs neither of.
const sqlite3_io_methods DESCRIPTOR_METHODS = [] {
    sqlite3_io_methods m = {};
    m.iVersion = 1;
    m.xClose = dfClose;
    m.xRead = dfRead;
    m.xWrite = dfWrite;
    m.xTruncate = dfTruncate;
    m.xSync = dfSync;
    m.xFileSize = dfFileSize;
    m.xLock = dfLock;
    m.xUnlock = dfLock;
    m.xCheckReservedLock = dfCheckReservedLock;
    m.xFileControl = dfFileControl;
    m.xSectorSize = dfSectorSize;
    m.xDeviceCharacteristics = dfDeviceCharacteristics;
    return m;
}();

sqlite3_vfs* baseVFS(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// The main database comes from the descriptor; anything else SQLite asks for (temporary files)
// from the default VFS.
int dvOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return baseVFS(vfs)->xOpen(baseVFS(vfs), name, file, flags, outFlags);
    const sqlite3_int64 given = sqlite3_uri_int64(name, "descriptor", -1);
    if (given < 0 || given > INT32_MAX || (flags & SQLITE_OPEN_READWRITE)) return SQLITE_CANTOPEN;
    // A descriptor of its own: the connection closes it, the caller keeps its own.
    const int fd = ::fcntl(static_cast<int>(given), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return SQLITE_CANTOPEN;
    auto* d = reinterpret_cast<DescriptorFile*>(file);
    d->fd = fd;
    d->base.pMethods = &DESCRIPTOR_METHODS;
    if (outFlags) *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}
int dvDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return baseVFS(vfs)->xDelete(baseVFS(vfs), name, syncDir);
}
int dvAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return baseVFS(vfs)->xAccess(baseVFS(vfs), name, flags, out);
}
int dvFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return baseVFS(vfs)->xFullPathname(baseVFS(vfs), name, size, out);
}
void* dvDlOpen(sqlite3_vfs*, const char*) {
    return nullptr;
}
void dvDlError(sqlite3_vfs*, int size, char* out) {
    if (size > 0) out[0] = 0;
}
void (*dvDlSym(sqlite3_vfs*, void*, const char*))(void) {
    return nullptr;
}
void dvDlClose(sqlite3_vfs*, void*) {}
int dvRandomness(sqlite3_vfs* vfs, int size, char* out) {
    return baseVFS(vfs)->xRandomness(baseVFS(vfs), size, out);
}
int dvSleep(sqlite3_vfs* vfs, int micros) {
    return baseVFS(vfs)->xSleep(baseVFS(vfs), micros);
}
int dvCurrentTime(sqlite3_vfs* vfs, double* out) {
    return baseVFS(vfs)->xCurrentTime(baseVFS(vfs), out);
}
int dvGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return baseVFS(vfs)->xGetLastError ? baseVFS(vfs)->xGetLastError(baseVFS(vfs), size, out) : 0;
}

void registerDescriptorVFS() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base) return;
        static sqlite3_vfs vfs = {};
        vfs.iVersion = 1;
        vfs.szOsFile = std::max(base->szOsFile, static_cast<int>(sizeof(DescriptorFile)));
        vfs.mxPathname = base->mxPathname;
        vfs.zName = MESSAGES_DESCRIPTOR_VFS;
        vfs.pAppData = base;
        vfs.xOpen = dvOpen;
        vfs.xDelete = dvDelete;
        vfs.xAccess = dvAccess;
        vfs.xFullPathname = dvFullPathname;
        vfs.xDlOpen = dvDlOpen;
        vfs.xDlError = dvDlError;
        vfs.xDlSym = dvDlSym;
        vfs.xDlClose = dvDlClose;
        vfs.xRandomness = dvRandomness;
        vfs.xSleep = dvSleep;
        vfs.xCurrentTime = dvCurrentTime;
        vfs.xGetLastError = dvGetLastError;
        (void)sqlite3_vfs_register(&vfs, 0);
    });
}

}  // namespace

std::string w3MessagesDBPath() {
    std::string home = platform::environmentValue("HOME").value_or("");
    return home + "/Library/Messages/chat.db";
}

int w3OpenMessagesFile() {
    const int fd = ::open(w3MessagesDBPath().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool w3MessagesDBReadable() {
    const int fd = w3OpenMessagesFile();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::vector<std::string> w3MessagesDBURIs(const std::string& path, int file) {
    const std::string base = "file:" + percentEncoded(path);
    const std::string immutable = base + "?mode=ro&immutable=1&vfs=" + MESSAGES_DESCRIPTOR_VFS +
                                  "&descriptor=" + std::to_string(file);
    struct stat st {};
    const bool log =
        ::lstat((path + "-wal").c_str(), &st) == 0 && ::lstat((path + "-shm").c_str(), &st) == 0;
    if (log) return {base + "?mode=ro", immutable};
    return {immutable};
}

// What a connection shows at its first read when its file is out of reach.
static bool w3OpenFailure(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

MessagesDB w3OpenMessagesDB(const std::vector<std::string>& uris, const char* sql) {
    registerDescriptorVFS();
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
    // The file checked is the file read: the immutable opening reads this descriptor.
    const int file = w3OpenMessagesFile();
    if (file < 0) return lsFail("access_off", "full_disk_access");
    MessagesDB opened =
        w3OpenMessagesDB(w3MessagesDBURIs(w3MessagesDBPath(), file), MESSAGES_CHAT_SQL);
    ::close(file);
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
