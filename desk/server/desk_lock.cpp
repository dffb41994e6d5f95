#include "desk/server/desk_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/state_dir.h"

namespace trel::desk {
namespace {

// The directory is private to the user and the file is never reached through a link, so no other
// user can hold or steal the lock.
int openLock() {
    auto dir = platform::posix::userStateDirectory();
    if (!dir) return -1;
    const std::string path = *dir + "/" + std::string(DESK_LOCK_NAME);
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

bool deskTakeLock() {
    const int fd = openLock();
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

bool deskLockHeld() {
    const int fd = openLock();
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace trel::desk
