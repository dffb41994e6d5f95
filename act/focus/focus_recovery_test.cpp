// The focus-recovery file in one process: what a note holds, how notes of the
// same window merge, and when a replay posts, leaves the file alone or only
// removes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "act/act_test_world.h"
#include "act/focus/focus_recovery.h"
#include "act/focus/synthetic_focus.h"
#include "platform/clock.h"
#include "platform/sim/codec.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;
using testing::EDITOR_WINDOW;

// A process that has ended and been reaped: its pid names nobody.
pid_t deadPid() {
    pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// A process that lives until the object goes. It blocks every signal it can, so that one sent to
// it stays pending, and tells how many are pending when asked.
class LiveProcess {
  public:
    LiveProcess() {
        int ask[2], answer[2];
        EXPECT_EQ(::pipe(ask), 0);
        EXPECT_EQ(::pipe(answer), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            sigset_t all;
            ::sigfillset(&all);
            ::sigprocmask(SIG_BLOCK, &all, nullptr);
            char c = 0;
            (void)!::write(answer[1], &c, 1);  // blocked from here on
            while (::read(ask[0], &c, 1) == 1) {
                sigset_t pending;
                ::sigemptyset(&pending);
                ::sigpending(&pending);
                char count = 0;
                for (int s = 1; s < NSIG; ++s) count += ::sigismember(&pending, s) == 1;
                (void)!::write(answer[1], &count, 1);
            }
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(answer[1]);
        ask_ = ask[1];
        answer_ = answer[0];
        char ready;
        EXPECT_EQ(::read(answer_, &ready, 1), 1);
    }
    ~LiveProcess() {
        ::close(ask_);
        ::close(answer_);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // A signal sent before the question is pending by the time it is answered.
    int pendingSignals() {
        char c = 0;
        if (::write(ask_, &c, 1) != 1 || ::read(answer_, &c, 1) != 1) return -1;
        return c;
    }

  private:
    pid_t pid_ = 0;
    int ask_ = -1, answer_ = -1;
};

bool writeWhole(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Puts this process in a mount namespace of its own (in a user namespace of its own when it may
// not make one otherwise), with nothing shared back. Single-threaded callers only.
bool privateMounts() {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        if (!writeWhole("/proc/self/setgroups", "deny") ||
            !writeWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class FocusRecoveryTest : public testing::WorldTest {
  protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "trel-recovery-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir_.data()));
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) oldRuntime_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        json world = testing::editorWorld({});
        load(world);
        auto file = focusRecoveryFile();
        ASSERT_TRUE(file);
        path_ = *file;
    }
    void TearDown() override {
        if (oldRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        WorldTest::TearDown();
    }
    bool exists() const {
        struct stat st {};
        return ::lstat(path_.c_str(), &st) == 0;
    }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    json note() const { return json::parse(text(), nullptr, false); }
    void writeNote(const std::string& contents) {
        std::ofstream out(path_);
        out << contents;
    }
    void writeNote(const json& j) { writeNote(j.dump()); }
    json freshNote(pid_t helper, json extra = json::object()) const {
        json j = {{"pid", EDITOR_PID},
                  {"windowId", EDITOR_WINDOW},
                  {"helper", helper},
                  {"at", platform::clock().wallNow() - 1}};
        j.update(extra);
        return j;
    }
    // The records posted since `since`, as (to, bytes).
    std::vector<std::pair<json, std::string>> posted(uint64_t since) {
        std::vector<std::pair<json, std::string>> out;
        for (const auto& e : mac().journal(since)) {
            if (e["kind"] != "post-record") continue;
            auto bytes = platform::sim::hexDecode(e["bytes"].get<std::string>());
            out.emplace_back(e["to"], bytes ? *bytes : std::string());
        }
        return out;
    }
    uint64_t lastSeq() {
        auto entries = mac().journal(0);
        return entries.empty() ? 0 : entries.back()["seq"].get<uint64_t>();
    }
    static std::string bytesOf(const SyntheticRecord& r) { return std::string(r.begin(), r.end()); }

    std::string dir_, path_;
    std::optional<std::string> oldRuntime_;
};

TEST_F(FocusRecoveryTest, ANoteIsAPrivateFileInThePrivateDirectory) {
    double before = platform::clock().wallNow();
    noteFocusRecovery(EDITOR_PID, EDITOR_WINDOW, std::nullopt);
    json j = note();
    ASSERT_TRUE(j.is_object()) << text();
    EXPECT_EQ(j["pid"], EDITOR_PID);
    EXPECT_EQ(j["windowId"], EDITOR_WINDOW);
    EXPECT_EQ(j["helper"], ::getpid());
    EXPECT_GE(j["at"].get<double>(), before - 0.001);
    EXPECT_FALSE(j.contains("restoreKey"));
    EXPECT_EQ(text().find('\n'), std::string::npos);  // one compact line

    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path_.substr(0, path_.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    clearFocusRecovery();
    EXPECT_FALSE(exists());
    clearFocusRecovery();  // nothing to remove is fine
}

TEST_F(FocusRecoveryTest, ALaterNoteOfTheSameWindowKeepsTheSavedKeyWindow) {
    noteFocusRecovery(EDITOR_PID, 5, 3u);
    EXPECT_EQ(note()["restoreKey"], 3);
    noteFocusRecovery(EDITOR_PID, 5, std::nullopt);
    EXPECT_EQ(note()["restoreKey"], 3);
    noteFocusRecovery(EDITOR_PID, 6,
                      std::nullopt);  // another window: nothing carried over
    EXPECT_FALSE(note().contains("restoreKey"));

    clearFocusRecovery();
    noteFocusRecovery(EDITOR_PID, 5,
                      5u);  // restoring the window itself is no restore
    EXPECT_FALSE(note().contains("restoreKey"));

    writeNote(freshNote(deadPid(), {{"windowId", 5}, {"restoreKey", 3}}));
    noteFocusRecovery(EDITOR_PID, 5,
                      std::nullopt);  // another writer's key is not ours
    EXPECT_FALSE(note().contains("restoreKey"));
}

TEST_F(FocusRecoveryTest, AnAbandonedNoteIsReplayedAndRemoved) {
    // The last: a note padded to the largest size a note can have.
    for (auto [helper, size] :
         {std::pair{deadPid(), size_t{0}}, {::getpid(), size_t{0}}, {deadPid(), size_t{4096}}}) {
        std::string contents =
            freshNote(helper, {{"restoreKey", testing::EDITOR_SECOND_WINDOW}}).dump();
        if (size > 0) contents.resize(size, ' ');
        writeNote(contents);
        uint64_t since = lastSeq();
        recoverAbandonedFocus();
        auto records = posted(since);
        ASSERT_EQ(records.size(), 3u) << helper;
        EXPECT_EQ(records[0].first, EDITOR_PID);
        EXPECT_EQ(records[0].second, bytesOf(syntheticFocusRecord(EDITOR_WINDOW, false)));
        auto keys = makeKeyRecords(testing::EDITOR_SECOND_WINDOW);
        EXPECT_EQ(records[1].second, bytesOf(keys[0]));
        EXPECT_EQ(records[2].second, bytesOf(keys[1]));
        EXPECT_FALSE(exists());
    }
    // The first pid is a pid.
    json world = testing::editorWorld({});
    world["apps"].push_back(
        {{"pid", 1},
         {"bundleId", "com.example.First"},
         {"children", {{{"id", "firstWin"}, {"role", "AXWindow"}, {"windowNumber", 50}}}}});
    load(world);
    writeNote(freshNote(deadPid(), {{"pid", 1}, {"windowId", 50}}));
    uint64_t first = lastSeq();
    recoverAbandonedFocus();
    auto toFirst = posted(first);
    ASSERT_EQ(toFirst.size(), 1u);
    EXPECT_EQ(toFirst[0].first, 1);
    EXPECT_EQ(toFirst[0].second, bytesOf(syntheticFocusRecord(50, false)));
    EXPECT_FALSE(exists());
    // The first and the last window numbers are window numbers.
    for (uint32_t window : {1u, std::numeric_limits<uint32_t>::max()}) {
        writeNote(freshNote(deadPid(), {{"windowId", window}}));
        uint64_t since = lastSeq();
        recoverAbandonedFocus();
        auto records = posted(since);
        ASSERT_EQ(records.size(), 1u) << window;
        EXPECT_EQ(records[0].second, bytesOf(syntheticFocusRecord(window, false)));
    }
}

TEST_F(FocusRecoveryTest, ALiveWritersNoteIsLeftAlone) {
    LiveProcess writer;
    writeNote(freshNote(writer.pid()));
    std::string before = text();
    uint64_t since = lastSeq();
    recoverAbandonedFocus();
    EXPECT_TRUE(posted(since).empty());
    EXPECT_EQ(text(), before);
    EXPECT_EQ(writer.pendingSignals(), 0);  // asked about, not signalled
}

TEST_F(FocusRecoveryTest, NotesThatAreNotReplayedAreOnlyRemoved) {
    double now = platform::clock().wallNow();
    pid_t gone = deadPid();
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"stale", freshNote(gone, {{"at", now - 40}}).dump()},
        {"from the future", freshNote(gone, {{"at", now + 5}}).dump()},
        {"application quit", freshNote(gone, {{"pid", 777}}).dump()},
        {"not JSON", "{\"pid\":"},
        {"not an object", "[1,2,3]"},
        {"no helper", json{{"pid", EDITOR_PID}, {"windowId", EDITOR_WINDOW}, {"at", now}}.dump()},
        {"pid as text", freshNote(gone, {{"pid", "300"}}).dump()},
        {"pid 0", freshNote(gone, {{"pid", 0}}).dump()},
        {"window 0", freshNote(gone, {{"windowId", 0}}).dump()},
        {"window beyond 32 bits", freshNote(gone, {{"windowId", 4294967338ll}}).dump()},
        // kill(-1, 0) would "find" a live process: a helper that is no pid is no
        // helper.
        {"helper -1", freshNote(-1).dump()},
        {"helper 0", freshNote(0).dump()},
        {"at as text", freshNote(gone, {{"at", "now"}}).dump()},
        {"empty", ""},
        // A whole note padded one byte past the size a note can have.
        {"one byte too large",
         [&] {
             std::string t = freshNote(gone).dump();
             t.resize(4097, ' ');
             return t;
         }()},
    };
    for (const auto& c : cases) {
        writeNote(c.contents);
        uint64_t since = lastSeq();
        recoverAbandonedFocus();
        EXPECT_TRUE(posted(since).empty()) << c.name;
        EXPECT_FALSE(exists()) << c.name;
    }
}

TEST_F(FocusRecoveryTest, ALinkIsNeverFollowed) {
    std::string target = dir_ + "/elsewhere.json";
    std::string contents = freshNote(deadPid()).dump();
    {
        std::ofstream out(target);
        out << contents;
    }
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    uint64_t since = lastSeq();
    recoverAbandonedFocus();
    EXPECT_TRUE(posted(since).empty());
    EXPECT_FALSE(exists());  // the link goes, what it pointed at stays
    std::ifstream in(target);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), contents);

    // A note written over a planted link replaces the link, not its target.
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    noteFocusRecovery(EDITOR_PID, EDITOR_WINDOW, std::nullopt);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream again(target);
    std::stringstream t;
    t << again.rdbuf();
    EXPECT_EQ(t.str(), contents);
}

// A note that is a regular file of ours but whose reads fail: this process's memory mounted over
// it, read from address 0, which nothing maps (EIO). The replay gives up on it and returns.
TEST_F(FocusRecoveryTest, ANoteWhoseReadsFailIsGivenUp) {
    writeNote(freshNote(deadPid()));
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(done[0]);
        char word = 's';
        if (privateMounts() &&
            ::mount("/proc/self/mem", path_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            recoverAbandonedFocus();
            word = 'd';
        }
        (void)!::write(done[1], &word, 1);
        ::_exit(0);
    }
    ::close(done[1]);
    pollfd p{done[0], POLLIN, 0};
    bool answered = ::poll(&p, 1, 20000) == 1;
    char word = 0;
    if (answered) answered = ::read(done[0], &word, 1) == 1;
    if (!answered) ::kill(child, SIGKILL);
    ::close(done[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(answered) << "the replay of an unreadable note never ended";
    if (word == 's') GTEST_SKIP() << "no mount namespace of our own here";
    EXPECT_EQ(word, 'd');
}

}  // namespace
}  // namespace trel::act
