#include "platform/posix/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/environment.h"

namespace trel::platform::posix {
namespace {

Result<void> ensurePrivateDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error::posix(errno, "mkdir " + dir);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return Error::posix(errno, "lstat " + dir);
    if (!S_ISDIR(st.st_mode))
        return Error::make(ErrorDomain::Posix, ENOTDIR, "lstat " + dir, "not a directory");
    if (st.st_uid != ::geteuid())
        return Error::make(ErrorDomain::Posix, EPERM, "lstat " + dir, "not ours");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return Error::posix(errno, "chmod " + dir);
    return success();
}

}  // namespace

std::string userStateDirectoryPath() {
    if (auto xdg = environmentValue("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        std::string dir = *xdg;
        if (dir.back() != '/') dir += '/';
        return dir + "trel-ax";
    }
    return temporaryDirectory() + "trel-ax-" + std::to_string(::geteuid());
}

Result<std::string> userStateDirectory() {
    std::string dir = userStateDirectoryPath();
    TREL_TRY_VOID(ensurePrivateDirectory(dir));
    return dir;
}

bool isPrivateDirectory(const std::string& dir) {
    struct stat st {};
    if (dir.empty() || ::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

Result<int> openStateFileForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::posix(errno, "open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Error::make(ErrorDomain::Posix, EPERM, "open " + path, "not a regular file of ours");
    }
    return fd;
}

Result<void> atomicWriteFile(const std::string& path, const std::string& contents) {
    // Created afresh, never through a link and never opened if something (a FIFO planted by
    // someone else, say) already has the name: then another, unguessable name is tried.
    constexpr int ATTEMPTS = 8;
    const std::string base = path + ".tmp." + std::to_string(::getpid());
    std::string tmp = base;
    int fd = -1;
    for (int attempt = 0; attempt < ATTEMPTS && fd < 0; ++attempt) {
        if (attempt > 0) {
            std::random_device seed;
            tmp = base + "." + std::to_string(seed()) + std::to_string(seed());
        }
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) return Error::posix(errno, "open " + tmp);
    }
    if (fd < 0) return Error::make(ErrorDomain::Posix, EEXIST, "open " + tmp, "no free name");
    auto abandon = [&](int err, const std::string& call) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Error::posix(err, call + " " + tmp);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return abandon(EPERM, "fstat");
    size_t off = 0;
    while (off < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon(errno ? errno : EIO, "write");
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon(errno, "fsync");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error::posix(err, "close " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error::posix(err, "rename " + path);
    }
    return success();
}

}  // namespace trel::platform::posix
