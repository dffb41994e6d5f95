#include "daemon/server/listen_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trel::daemon {
namespace {

void makeDirectories(const std::string& dir) {
    // Failures are left to the bind that follows, which decides.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string prefix = at == std::string::npos ? dir : dir.substr(0, at);
        if (!prefix.empty()) ::mkdir(prefix.c_str(), 0700);
        if (at == std::string::npos) break;
    }
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Binds and listens at `where` with a umask that leaves the socket file 0600 from its creation,
// so there is no moment at which another user could connect.
bool bindAndListen(int fd, const std::string& where) {
    sockaddr_un addr;
    if (!fillAddress(where, addr)) return false;
    const mode_t previous = ::umask(0177);
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(previous);
    if (rc != 0) return false;
    if (::listen(fd, LISTEN_BACKLOG) != 0) {
        ::unlink(where.c_str());
        return false;
    }
    return true;
}

Error failure(const std::string& call) {
    return Error::posix(errno ? errno : EINVAL, call);
}

}  // namespace

Result<ListeningSocket> bindListeningSocket(const std::string& path) {
    errno = 0;
    if (path.empty() || path.size() > MAX_SOCKET_PATH_BYTES) return failure("socket path");
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (slash != std::string::npos && slash > 0) makeDirectories(dir);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // A stale socket of an earlier daemon is replaced; a file of any other kind is not ours
        // to delete.
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return failure("lstat " + path);
        }
        ::unlink(path.c_str());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("socket");
    auto fail = [fd](const std::string& call) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return failure(call);
    };

    std::string privateDir = dir + "/.trel-ax-XXXXXX";
    sockaddr_un probe;
    if (fillAddress(privateDir + "/s", probe) && ::mkdtemp(privateDir.data()) != nullptr) {
        const std::string bound = privateDir + "/s";
        const bool listening = bindAndListen(fd, bound);
        // link() never replaces: a file that appeared at the path meanwhile makes this fail.
        const bool placed = listening && ::link(bound.c_str(), path.c_str()) == 0;
        const int saved = errno;
        ::unlink(bound.c_str());
        ::rmdir(privateDir.c_str());
        errno = saved;
        if (!placed) return fail(listening ? "link " + path : "bind " + path);
    } else if (!bindAndListen(fd, path)) {
        // The private directory's longer path does not fit the address (or cannot be made): the
        // umask alone keeps the socket ours from its creation.
        return fail("bind " + path);
    }

    ListeningSocket out;
    out.fd = fd;
    if (::lstat(path.c_str(), &st) == 0) {
        out.device = st.st_dev;
        out.inode = st.st_ino;
    }
    return out;
}

void removeSocketFile(const std::string& path, const ListeningSocket& bound) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    if (st.st_dev != bound.device || st.st_ino != bound.inode) return;
    ::unlink(path.c_str());
}

bool peerIsSameUser(int fd) {
#ifdef SO_PEERCRED
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
#else
    uid_t uid;
    gid_t gid;
    if (::getpeereid(fd, &uid, &gid) != 0) return false;
    return uid == ::geteuid();
#endif
}

}  // namespace trel::daemon
