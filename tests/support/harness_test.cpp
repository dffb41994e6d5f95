#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace trel::tests::support {
namespace {

// The parent pid of a process, from /proc.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    int ppid = -1;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

TEST(Harness, RunsAProgramToItsEnd) {
    RunOptions options;
    options.stdinText = "one\ntwo\n";
    options.env = {{"TREL_HARNESS_WORD", "hello"}};
    auto r = runProcess("/bin/sh", {"-c", "cat; echo \"$TREL_HARNESS_WORD\" >&2; exit 3"}, options);
    EXPECT_EQ(r.out, "one\ntwo\n");
    EXPECT_EQ(r.err, "hello\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timedOut);
}

TEST(Harness, KillsAProgramThatOutlivesItsTimeOut) {
    RunOptions options;
    options.timeout = 0.2;
    auto r = runProcess("/bin/sh", {"-c", "echo started; exec cat /dev/zero > /dev/null"}, options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.out, "started\n");
}

TEST(Harness, TalksToALongLivedChildLineByLine) {
    auto child = Child::start("/bin/cat", {});
    ASSERT_TRUE(child.ok()) << child.error().describe();
    Child& c = **child;
    EXPECT_FALSE(c.readLine(0.05));  // nothing yet: the deadline passes
    ASSERT_TRUE(c.writeLine("ping"));
    EXPECT_EQ(c.readLine(10), "ping");
    c.closeStdin();
    EXPECT_EQ(c.wait(10), 0);
    EXPECT_FALSE(c.readLine(1));  // end of output
}

TEST(Harness, SignalsEndAChild) {
    auto child = Child::start("/bin/cat", {});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE((*child)->wait(0.05));
    EXPECT_TRUE((*child)->signal(SIGTERM));
    EXPECT_EQ((*child)->wait(10), 128 + SIGTERM);
}

TEST(Harness, AChildOutlivesTheParentTheTestKills) {
    auto child = Child::startUnderParent("/bin/cat", {});
    ASSERT_TRUE(child.ok()) << child.error().describe();
    Child& c = **child;
    ASSERT_NE(c.parentPid(), 0);
    EXPECT_EQ(parentOf(c.pid()), c.parentPid());
    ASSERT_TRUE(c.killParent());
    // Orphaned, it comes to us (a sub-reaper), still running and still ours to talk to.
    EXPECT_EQ(parentOf(c.pid()), ::getpid());
    ASSERT_TRUE(c.writeLine("still here"));
    EXPECT_EQ(c.readLine(10), "still here");
    c.closeStdin();
    EXPECT_EQ(c.wait(10), 0);
}

TEST(Harness, TempDirsAreShortPrivateAndRemoved) {
    std::string path;
    {
        auto dir = TempDir::create();
        ASSERT_TRUE(dir.ok());
        path = dir->path();
        EXPECT_LT(dir->file("sim.sock").size(), 40u);
        ASSERT_TRUE(dir->write("a.txt", "contents").ok());
        EXPECT_EQ(readFile(dir->file("a.txt")).valueOr(""), "contents");
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace trel::tests::support
