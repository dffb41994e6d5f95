// The reference of the Messages history benchmark: the same sqlite3 calls as
// `trel-ax localsource messages_list_recent` (same URI and open flags, the chat statement with
// its ten columns read, the participant statement per chat) and nothing else. Usage: PATH.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sources/messages/history.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string uri = "file:" + std::string(argv[1]) + "?mode=ro";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != 0)
        return 1;
    sqlite3_busy_timeout(db, trel::sources::MESSAGES_BUSY_TIMEOUT_MS);
    sqlite3_stmt* chats = nullptr;
    if (sqlite3_prepare_v2(db, trel::sources::MESSAGES_CHAT_SQL, -1, &chats, nullptr) != 0)
        return 1;
    sqlite3_bind_int(chats, 1, 10);
    std::vector<int64_t> ids;
    size_t bytes = 0;
    while (sqlite3_step(chats) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(chats, 0));
        for (int c : {1, 2, 3, 7})
            if (sqlite3_column_text(chats, c)) bytes += sqlite3_column_bytes(chats, c);
        if (sqlite3_column_type(chats, 4) == SQLITE_BLOB) bytes += sqlite3_column_bytes(chats, 4);
        for (int c : {5, 6, 8, 9}) bytes += static_cast<size_t>(sqlite3_column_int64(chats, c) & 1);
    }
    sqlite3_stmt* people = nullptr;
    if (sqlite3_prepare_v2(db, trel::sources::MESSAGES_PARTICIPANT_SQL, -1, &people, nullptr) ==
        0) {
        for (int64_t id : ids) {
            sqlite3_reset(people);
            sqlite3_bind_int64(people, 1, id);
            while (sqlite3_step(people) == SQLITE_ROW)
                if (sqlite3_column_text(people, 0)) bytes += sqlite3_column_bytes(people, 0);
        }
        sqlite3_finalize(people);
    }
    sqlite3_finalize(chats);
    sqlite3_close_v2(db);
    std::printf("%zu %zu\n", ids.size(), bytes);
    return 0;
}
