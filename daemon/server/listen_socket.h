#pragma once
// The daemon's Unix-domain listening socket: bound so that only this user can ever reach it, and
// removed only while it is still ours. Main thread at start; removal from any thread.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace trel::daemon {

// The longest socket path accepted: the path and its terminating zero must fit the 104-byte path
// field of the Mac's socket address.
inline constexpr size_t MAX_SOCKET_PATH_BYTES = 103;
inline constexpr int LISTEN_BACKLOG = 16;

struct ListeningSocket {
    int fd = -1;
    dev_t device = 0;  // identity of the socket file, so that removal never takes another's file
    ino_t inode = 0;
};

// Creates missing directories of `path` with mode 0700 (existing ones keep theirs), removes a
// socket left at `path` (anything else there is a failure), binds inside a fresh private 0700
// directory under a 0177 umask, listens, then links the socket into place. Fails, leaving nothing
// behind, when the path is empty or longer than MAX_SOCKET_PATH_BYTES or any step fails.
Result<ListeningSocket> bindListeningSocket(const std::string& path);

// Unlinks `path` only when it is still the socket `bound` created.
void removeSocketFile(const std::string& path, const ListeningSocket& bound);

// Whether the peer of a connected socket runs as our effective user.
bool peerIsSameUser(int fd);

}  // namespace trel::daemon
