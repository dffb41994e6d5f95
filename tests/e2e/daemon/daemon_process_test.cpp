// The daemon as a process: binding its socket, announcing itself, refusing strangers, and every
// way it ends, with its files removed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/e2e/daemon/daemon_process.h"

namespace trel::daemon::e2e {
namespace {

using nlohmann::json;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string pathOfLength(const TempDir& dir, size_t length) {
    std::string path = dir.path() + "/";
    path += std::string(length - path.size() - 5, 'p');
    path += ".sock";
    return path;
}

class DaemonProcessTest : public ::testing::Test {
  protected:
    std::unique_ptr<DaemonProcess> start(std::vector<std::string> args,
                                         std::optional<json> script = json::object(),
                                         StdinKind stdinKind = StdinKind::Pipe) {
        auto p = DaemonProcess::spawn(dir_, {std::move(args), std::move(script), stdinKind, {}});
        EXPECT_TRUE(p);
        return p;
    }
    TempDir dir_;
};

// ---- binding

TEST_F(DaemonProcessTest, PathsOfUpTo103BytesBindAndLongerOnesFail) {
    const std::string fits = pathOfLength(dir_, 103);
    auto ok = start({"--socket=" + fits});
    auto ready = ok->awaitReady();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["params"]["socket"], fits);
    EXPECT_TRUE(S_ISSOCK(modeOf(fits)));
    EXPECT_EQ(modeOf(fits) & 0777, 0600u);

    const std::string tooLong = pathOfLength(dir_, 104);
    auto failed = start({"--socket=" + tooLong});
    auto line = failed->readStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line),
              (json{{"ok", false}, {"error", "daemon-bind-failed"}, {"socket", tooLong}}));
    EXPECT_EQ(failed->waitExit(), 1);
    EXPECT_FALSE(exists(tooLong));
}

TEST_F(DaemonProcessTest, ARefusedPrivateDirectoryNeverFallsBackToTheSharedFolder) {
    // The per-user directory's name is taken by a file: the daemon says why and binds nowhere,
    // least of all in the shared temporary folder.
    const std::string runtime = dir_.file("run");
    const std::string shared = dir_.file("shared");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    std::ofstream(runtime + "/trel-ax") << "not a directory";
    auto p = DaemonProcess::spawn(dir_, {{},
                                         json::object(),
                                         StdinKind::Pipe,
                                         {"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + shared + "/"}});
    ASSERT_TRUE(p);
    auto line = p->readStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["error"], "daemon-bind-failed");
    EXPECT_EQ(p->waitExit(), 1);
    int sharedEntries = 0;
    if (DIR* d = ::opendir(shared.c_str())) {
        while (dirent* e = ::readdir(d)) sharedEntries += e->d_name[0] != '.';
        ::closedir(d);
    }
    EXPECT_EQ(sharedEntries, 0);
}

TEST_F(DaemonProcessTest, MissingDirectoriesAreCreatedPrivate) {
    // Deep enough that the private binding directory would not fit the address: the socket is
    // then bound in place, still 0600 from its creation.
    const std::string deep = dir_.path() + "/" + std::string(40, 'a') + "/" + std::string(30, 'b');
    const std::string path = deep + "/d.sock";
    ASSERT_LE(path.size(), 103u);
    auto p = start({"--socket=" + path});
    ASSERT_TRUE(p->awaitReady());
    EXPECT_EQ(modeOf(deep) & 0777, 0700u);
    EXPECT_EQ(modeOf(dir_.path() + "/" + std::string(40, 'a')) & 0777, 0700u);
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
    EXPECT_TRUE(DaemonClient::connect(path));
}

TEST_F(DaemonProcessTest, AFileThatIsNoSocketIsNeverReplaced) {
    const std::string path = dir_.file("d.sock");
    std::ofstream(path) << "precious";
    auto p = start({"--socket=" + path});
    auto line = p->readStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["error"], "daemon-bind-failed");
    EXPECT_EQ(p->waitExit(), 1);
    std::ifstream in(path);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "precious");
}

TEST_F(DaemonProcessTest, ASecondDaemonTakesThePathAndTheFirstLeavesItAlone) {
    const std::string path = dir_.file("d.sock");
    auto first = start({"--socket=" + path});
    ASSERT_TRUE(first->awaitReady());
    auto second = start({"--socket=" + path});
    ASSERT_TRUE(second->awaitReady());
    auto c = DaemonClient::connect(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ready()["params"]["pid"], second->pid());
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitExit(), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(DaemonClient::connect(path));
}

TEST_F(DaemonProcessTest, WithoutASocketFlagThePathIsPrivateAndFresh) {
    auto p = DaemonProcess::spawn(
        dir_, {{}, json::object(), StdinKind::Pipe, {"XDG_RUNTIME_DIR=" + dir_.path()}});
    ASSERT_TRUE(p);
    auto ready = p->awaitReady();
    ASSERT_TRUE(ready);
    const std::string socket = (*ready)["params"]["socket"];
    const std::string stem = dir_.path() + "/trel-ax/trel-ax-" + std::to_string(p->pid()) + "-";
    ASSERT_EQ(socket.rfind(stem, 0), 0u) << socket;
    const std::string rest = socket.substr(stem.size());
    ASSERT_EQ(rest.size(), 9u) << socket;
    EXPECT_EQ(rest.substr(4), ".sock");
    EXPECT_GE(std::stoi(rest.substr(0, 4)), 1000);
    EXPECT_EQ(modeOf(dir_.path() + "/trel-ax") & 0777, 0700u);
    p->signal(SIGTERM);
    EXPECT_EQ(p->waitExit(), 0);
    EXPECT_FALSE(exists(socket));
}

TEST_F(DaemonProcessTest, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
    const std::string path = dir_.file("d.sock");
    auto p = start({"--socket=" + path});
    ASSERT_TRUE(p->awaitReady());
    // Open the way for the other user, so that only the daemon's own check stands.
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(path.c_str(), 0666);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 10000) != 1) ::_exit(4);
        char byte;
        ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 1);  // closed without a ready frame
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(DaemonClient::connect(path));  // our own user still gets in
}

// ---- the ways the daemon ends

enum class Ending { Sigterm, Sigint, StdinClosed, WatchedProcessGone };

const char* endingName(Ending e) {
    switch (e) {
        case Ending::Sigterm:
            return "Sigterm";
        case Ending::Sigint:
            return "Sigint";
        case Ending::StdinClosed:
            return "StdinClosed";
        case Ending::WatchedProcessGone:
            return "WatchedProcessGone";
    }
    return "Unknown";
}

void PrintTo(Ending e, std::ostream* os) {
    *os << endingName(e);
}

class DaemonEndingTest : public DaemonProcessTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(DaemonEndingTest, ClientsSeeTheEndAndTheFilesAreGone) {
    const std::string path = dir_.file("d.sock");
    const std::string frame = dir_.file("frame.bin");
    pid_t watched = -1;
    std::vector<std::string> args = {"--socket=" + path};
    if (GetParam() == Ending::WatchedProcessGone) {
        watched = ::fork();
        if (watched == 0) {
            ::pause();
            ::_exit(0);
        }
        args.push_back("--parent-pid=" + std::to_string(watched));
    }
    auto p = start(args, json{{"frameFile", frame}});
    ASSERT_TRUE(p->awaitReady());
    ASSERT_TRUE(exists(frame));
    auto a = DaemonClient::connect(path), b = DaemonClient::connect(path);
    ASSERT_TRUE(a && b);
    switch (GetParam()) {
        case Ending::Sigterm:
            p->signal(SIGTERM);
            break;
        case Ending::Sigint:
            p->signal(SIGINT);
            break;
        case Ending::StdinClosed:
            p->closeStdin();
            break;
        case Ending::WatchedProcessGone: {
            ::kill(watched, SIGKILL);
            int st;
            ::waitpid(watched, &st, 0);
            break;
        }
    }
    EXPECT_TRUE(a->awaitEof());
    EXPECT_TRUE(b->awaitEof());
    EXPECT_EQ(p->waitExit(), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(frame));
}

INSTANTIATE_TEST_SUITE_P(Endings, DaemonEndingTest,
                         ::testing::Values(Ending::Sigterm, Ending::Sigint, Ending::StdinClosed,
                                           Ending::WatchedProcessGone),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(endingName(info.param));
                         });

TEST_F(DaemonProcessTest, AnEmptyStandardInputEndsTheDaemonAtOnce) {
    const std::string path = dir_.file("d.sock");
    auto p = start({"--socket=" + path}, json::object(), StdinKind::DevNull);
    EXPECT_EQ(p->waitExit(), 0);
    EXPECT_FALSE(exists(path));
}

TEST_F(DaemonProcessTest, TheDeathOfTheParentEndsTheDaemon) {
    // The orphaned daemon becomes our child, so its exit status can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string path = dir_.file("d.sock");
    const std::string frame = dir_.file("frame.bin");
    const std::string scriptPath = dir_.file("script.json");
    std::ofstream(scriptPath) << json{{"frameFile", frame}}.dump();
    std::string bin = TREL_DAEMON_HARNESS, socketArg = "--socket=" + path,
                scriptArg = "--script=" + scriptPath;
    char* argv[] = {bin.data(), socketArg.data(), scriptArg.data(), nullptr};
    int in[2], out[2], pids[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(pids), 0);

    const pid_t parent = ::fork();
    if (parent == 0) {
        const pid_t d = ::fork();
        if (d == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        (void)!::write(pids[1], &d, sizeof d);
        ::pause();
        ::_exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    pid_t daemonPid = -1;
    ASSERT_EQ(::read(pids[0], &daemonPid, sizeof daemonPid),
              static_cast<ssize_t>(sizeof daemonPid));
    pollfd pfd{out[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10000), 1);  // the ready frame
    auto c = DaemonClient::connect(path);
    ASSERT_TRUE(c);

    ::kill(parent, SIGKILL);
    int st = 0;
    ASSERT_EQ(::waitpid(parent, &st, 0), parent);
    EXPECT_TRUE(c->awaitEof());
    ASSERT_TRUE(waitProcessGone(daemonPid));
    ASSERT_EQ(::waitpid(daemonPid, &st, 0), daemonPid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(frame));
    ::close(in[1]);
    ::close(out[0]);
    ::close(pids[0]);
    ::close(pids[1]);
}

}  // namespace
}  // namespace trel::daemon::e2e
