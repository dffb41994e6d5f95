#pragma once
// A Messages history database for tests and benchmarks: the tables and join indexes the history
// reader relies on, rows added with bound values, and attributed bodies in each of their length
// forms. Not thread-safe; one writer connection per fixture.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trel::sources::testing {

inline constexpr const char* CHAT_DB_SCHEMA =
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL,"
    " country TEXT, service TEXT NOT NULL DEFAULT 'iMessage');"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
    " style INTEGER, chat_identifier TEXT, service_name TEXT, display_name TEXT);"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
    " text TEXT, handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, is_from_me INTEGER"
    " DEFAULT 0, is_read INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0,"
    " attributedBody BLOB);"
    "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,"
    " message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER"
    " DEFAULT 0, PRIMARY KEY (chat_id, message_id));"
    "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,"
    " handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));"
    "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);"
    "CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON chat_message_join(chat_id,"
    " message_date, message_id);"
    "CREATE INDEX chat_handle_join_idx_handle_id ON chat_handle_join(handle_id);"
    "CREATE INDEX message_idx_handle ON message(handle_id, date);"
    "CREATE INDEX message_idx_is_read ON message(is_read, is_from_me);";

// How an attributed body writes the length of its text after the "+".
enum class LengthForm { Byte, Two, Four };

// An attributed body as Messages archives one: a typed stream whose NSString holds `text`.
inline std::string attributedBody(std::string_view text, LengthForm form = LengthForm::Byte) {
    static constexpr char HEAD[] =
        "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00"
        "\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+";
    static constexpr char TAIL[] =
        "\x86\x84\x02iI\x01\x01\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x01"
        "\x92\x84\x96\x96\x1d__kIMMessagePartAttributeName\x86\x86";
    std::string b(HEAD, sizeof HEAD - 1);
    const uint64_t n = text.size();
    switch (form) {
        case LengthForm::Byte:
            b += static_cast<char>(n);
            break;
        case LengthForm::Two:
            b += '\x81';
            b += static_cast<char>(n & 0xFF);
            b += static_cast<char>((n >> 8) & 0xFF);
            break;
        case LengthForm::Four:
            b += '\x82';
            for (int i = 0; i < 4; ++i) b += static_cast<char>((n >> (8 * i)) & 0xFF);
            break;
    }
    b += text;
    b.append(TAIL, sizeof TAIL - 1);
    return b;
}

struct FixtureMessage {
    FixtureMessage(std::optional<std::string> text = std::nullopt,
                   std::optional<std::string> body = std::nullopt, int64_t handle = 0,
                   int64_t date = 0, bool fromMe = false, bool read = true, bool attachment = false)
        : text(std::move(text)),
          body(std::move(body)),
          handle(handle),
          date(date),
          fromMe(fromMe),
          read(read),
          attachment(attachment) {}
    std::optional<std::string> text;
    std::optional<std::string> body;  // attributed body bytes
    int64_t handle = 0;
    int64_t date = 0;
    bool fromMe = false, read = true, attachment = false;
};

class ChatDB {
  public:
    // Creates the database (and its folders) at `path`; `schema` replaces the usual tables.
    explicit ChatDB(const std::string& path, const char* schema = nullptr) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::remove(path);
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        exec(schema ? schema : CHAT_DB_SCHEMA);
    }
    ~ChatDB() { close(); }
    ChatDB(const ChatDB&) = delete;
    ChatDB& operator=(const ChatDB&) = delete;

    void close() {
        for (auto* st : {insertHandle_, insertChat_, insertMessage_, joinMessage_, joinHandle_})
            sqlite3_finalize(st);
        insertHandle_ = insertChat_ = insertMessage_ = joinMessage_ = joinHandle_ = nullptr;
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    sqlite3* db() { return db_; }
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }

    int64_t handle(const std::string& id) {
        run(insertHandle_, "INSERT INTO handle (id) VALUES (?)", [&](sqlite3_stmt* st) {
            sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        });
        return sqlite3_last_insert_rowid(db_);
    }
    int64_t chat(const std::string& identifier, std::optional<std::string> name = std::nullopt,
                 const std::vector<int64_t>& handles = {}) {
        run(insertChat_, "INSERT INTO chat (guid, chat_identifier, display_name) VALUES (?, ?, ?)",
            [&](sqlite3_stmt* st) {
                const std::string guid = "guid-" + std::to_string(++guids_);
                sqlite3_bind_text(st, 1, guid.data(), static_cast<int>(guid.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 2, identifier.data(), static_cast<int>(identifier.size()),
                                  SQLITE_TRANSIENT);
                if (name)
                    sqlite3_bind_text(st, 3, name->data(), static_cast<int>(name->size()),
                                      SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(st, 3);
            });
        const int64_t chat = sqlite3_last_insert_rowid(db_);
        for (int64_t h : handles)
            run(joinHandle_, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)",
                [&](sqlite3_stmt* st) {
                    sqlite3_bind_int64(st, 1, chat);
                    sqlite3_bind_int64(st, 2, h);
                });
        return chat;
    }
    int64_t message(int64_t chat, const FixtureMessage& m) {
        run(insertMessage_,
            "INSERT INTO message (guid, text, attributedBody, handle_id, date, is_from_me, "
            "is_read, cache_has_attachments) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            [&](sqlite3_stmt* st) {
                const std::string guid = "guid-" + std::to_string(++guids_);
                sqlite3_bind_text(st, 1, guid.data(), static_cast<int>(guid.size()),
                                  SQLITE_TRANSIENT);
                if (m.text)
                    sqlite3_bind_text(st, 2, m.text->data(), static_cast<int>(m.text->size()),
                                      SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(st, 2);
                if (m.body)
                    sqlite3_bind_blob(st, 3, m.body->data(), static_cast<int>(m.body->size()),
                                      SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(st, 3);
                sqlite3_bind_int64(st, 4, m.handle);
                sqlite3_bind_int64(st, 5, m.date);
                sqlite3_bind_int(st, 6, m.fromMe ? 1 : 0);
                sqlite3_bind_int(st, 7, m.read ? 1 : 0);
                sqlite3_bind_int(st, 8, m.attachment ? 1 : 0);
            });
        const int64_t id = sqlite3_last_insert_rowid(db_);
        run(joinMessage_,
            "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?, ?, ?)",
            [&](sqlite3_stmt* st) {
                sqlite3_bind_int64(st, 1, chat);
                sqlite3_bind_int64(st, 2, id);
                sqlite3_bind_int64(st, 3, m.date);
            });
        return id;
    }

  private:
    template <typename Bind>
    void run(sqlite3_stmt*& st, const char* sql, Bind bind) {
        if (!st) sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        bind(st);
        sqlite3_step(st);
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt *insertHandle_ = nullptr, *insertChat_ = nullptr, *insertMessage_ = nullptr,
                 *joinMessage_ = nullptr, *joinHandle_ = nullptr;
    int64_t guids_ = 0;
};

}  // namespace trel::sources::testing
