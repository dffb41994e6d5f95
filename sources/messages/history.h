#pragma once
// Messages history: the recent conversations read straight from Messages' own database under the
// user's home, read-only, with SQLite (every value bound, never spliced). Needs the process to be
// allowed to read that file and nothing else. Main thread; returns the op's one reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/frame/local_source.h"

struct sqlite3;
struct sqlite3_stmt;

namespace trel::sources {

inline constexpr int64_t MESSAGES_LIST_MAX = 10;
inline constexpr int64_t MESSAGES_LAST_TEXT_MAX = 300;
inline constexpr int MESSAGES_PARTICIPANTS_MAX = 30;
// Messages keeps writing its database: a reader waits this long for its lock.
inline constexpr int MESSAGES_BUSY_TIMEOUT_MS = 2000;
// Database dates up to this are seconds since 2001-01-01 UTC; larger ones are nanoseconds.
inline constexpr int64_t MESSAGES_SECONDS_MAX = 10000000000;
// 2001-01-01 00:00 UTC in seconds since the Unix epoch.
inline constexpr double MESSAGES_REFERENCE_DATE = 978307200;

// One row per chat: its message with the highest row id, newest chats first.
inline constexpr const char* MESSAGES_CHAT_SQL =
    "SELECT c.ROWID, c.chat_identifier, IFNULL(c.display_name, ''), m.text, m.attributedBody, "
    "m.date, m.is_from_me,\n"
    "       IFNULL(h.id, ''), m.cache_has_attachments,\n"
    "       (SELECT COUNT(*) FROM chat_message_join j2 JOIN message m2 ON m2.ROWID = "
    "j2.message_id\n"
    "         WHERE j2.chat_id = c.ROWID AND m2.is_read = 0 AND m2.is_from_me = 0)\n"
    "FROM chat c\n"
    "JOIN chat_message_join cmj ON cmj.chat_id = c.ROWID\n"
    "JOIN message m ON m.ROWID = cmj.message_id\n"
    "LEFT JOIN handle h ON h.ROWID = m.handle_id\n"
    "WHERE cmj.message_id = (SELECT MAX(message_id) FROM chat_message_join WHERE chat_id = "
    "c.ROWID)\n"
    "ORDER BY m.date DESC LIMIT ?";

// A chat's handles.
inline constexpr const char* MESSAGES_PARTICIPANT_SQL =
    "SELECT h.id FROM chat_handle_join j JOIN handle h ON h.ROWID = j.handle_id WHERE j.chat_id = "
    "? LIMIT 30";

// $HOME/Library/Messages/chat.db.
std::string w3MessagesDBPath();
// The database file opened for reading without ever waiting (a pipe, socket or device there is
// no database: -1), or -1 when it does not open. The caller closes it.
int w3OpenMessagesFile();
// Whether that file opens for reading and is a regular file.
bool w3MessagesDBReadable();

// The VFS that reads an immutable database through a descriptor already opened and checked
// (the URI's "descriptor" parameter), never opening the file again by its name.
inline constexpr const char* MESSAGES_DESCRIPTOR_VFS = "trel-descriptor";
// The URIs the database is opened by, in order. With a write-ahead log and its index beside it
// (Messages is running) read-only through them, an immutable read being left as the fallback:
// it would miss the log's rows. Otherwise immutable through `file`, the descriptor checked, so
// nothing is locked and nothing beside it is written or created.
std::vector<std::string> w3MessagesDBURIs(const std::string& path, int file);
// The database through the first of `uris` that opens (read-only, with the busy time-out set) and
// takes `sql`. A URI that fails to open, or whose file shows at the first statement that it
// cannot be read, gives way to the next. No connection: none opened, or (prepareFailed) the
// statement itself failed with `error`, SQLite's message.
struct MessagesDB {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    bool prepareFailed = false;
    std::string error;
    MessagesDB() = default;
    MessagesDB(MessagesDB&& o) noexcept;
    MessagesDB(const MessagesDB&) = delete;
    ~MessagesDB();
};
MessagesDB w3OpenMessagesDB(const std::vector<std::string>& uris, const char* sql);

// The plain text of a message's attributed body: the string after the first "NSString" class
// name, its length in one byte, or 0x81 + two or 0x82 + four little-endian bytes. Nothing for a
// body that is cut short or whose text is not UTF-8.
std::optional<std::string> w3AttributedText(std::string_view bytes);
// A database date as seconds since the Unix epoch; nothing below 1.
std::optional<double> w3MessageDate(int64_t raw);

Reply w3MessagesListRecent(const Args& args);

}  // namespace trel::sources
