// trel-ax as the desktop application runs it: no subcommand, unknown ones, usage answers, the
// subcommands that have not landed, and the permission subcommands against worlds.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/dispatch.h"
#include "tests/support/harness.h"

namespace trel {
namespace {

using tests::support::SimProcess;

const char* WORLD = R"({
  "permissions": {
    "accessibility": true,
    "screen": {"state": false, "request": true, "after": false},
    "input": {"state": false, "request": false},
    "microphone": 0
  }
})";

class Frame : public ::testing::Test {
  protected:
    void SetUp() override {
        auto sim = SimProcess::start(WORLD);
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
    }
    tests::support::ProcessResult run(const std::vector<std::string>& args) {
        return sim_->runTrelAx(args);
    }
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(Frame, NoSubcommandPrintsTheUsageLine) {
    auto r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(r.err, std::string(cli::USAGE_TEXT) + "\n");
    EXPECT_EQ(cli::USAGE_TEXT.size(), 1057u);
}

TEST_F(Frame, UnknownCommandsAreNamedVerbatim) {
    for (const char* name : {"Dump", "dumpx", "dum", "", "permcheck "}) {
        auto r = run({name});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, "[]\n") << name;
        EXPECT_EQ(r.err, std::string("trel-ax: unknown command ") + name + "\n");
    }
}

TEST_F(Frame, UsageAnswersAreSilentOnStderr) {
    const std::vector<std::vector<std::string>> calls = {
        {"movewindow", "abc", "0", "0", "800", "600"},
        {"leavefullscreen", "--verbose"},
        {"leavefullscreen", "--pid=-5"},
        {"raisewindow", "--pid=12", "--x=10", "--y=20"},
        {"unminimize", "--pid=12", "--id=0"},
        {"apptabs"},
        {"focustab", "1", "2"},
        {"pressat", "1"},
        {"pidclick", "x", "1"},
        {"pidscroll", "1"},
        {"typeat", "10", "20"},
        {"axsemantic", "10", "20"},
        {"hittest", "1", "nope"},
        {"dump", "--pid=99999999999"},
    };
    for (const auto& call : calls) {
        auto r = run(call);
        EXPECT_EQ(r.status, 0) << call[0];
        auto j = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_EQ(j, nlohmann::json({{"ok", false}, {"error", "usage"}}))
            << call[0] << ": " << r.out;
        EXPECT_EQ(r.err, "") << call[0];
    }
}

TEST_F(Frame, PttMonitorWithoutAnAudioPipeWarnsOnce) {
    // This world grants no input monitoring, so the monitor then fails to create its tap.
    auto r = run({"ptt-monitor", "--mic"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("trel-ax: ptt-monitor — --mic without an audio pipe on fd 3; capture "
                         "stays with the app\n"),
              std::string::npos)
        << r.err;
}

TEST_F(Frame, PermCheckReportsEveryPermission) {
    auto r = run({"permcheck"});
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_EQ(j, nlohmann::json({{"ok", true},
                                 {"mic", "not-determined"},
                                 {"screen", "denied"},
                                 {"ax", "granted"},
                                 {"input", "denied"}}));
}

TEST_F(Frame, MicrophoneWords) {
    const std::pair<int, const char*> cases[] = {
        {0, "not-determined"}, {1, "restricted"}, {2, "denied"}, {3, "granted"}, {7, "unknown"}};
    for (auto [status, word] : cases) {
        ASSERT_TRUE(
            sim_->control()
                .command({{"op", "world.permissions"}, {"permissions", {{"microphone", status}}}})
                .ok());
        auto j = nlohmann::json::parse(run({"permcheck"}).out, nullptr, false);
        EXPECT_EQ(j["mic"], word) << status;
    }
}

TEST_F(Frame, PermRequestReportsTheAnswerAndTheStateAfter) {
    // The request's own answer and the preflight after it are reported as they come.
    auto j = nlohmann::json::parse(run({"permrequest", "screen"}).out, nullptr, false);
    EXPECT_EQ(
        j, nlohmann::json(
               {{"ok", true}, {"permission", "screen"}, {"granted", true}, {"status", "denied"}}));
    j = nlohmann::json::parse(run({"permrequest", "input"}).out, nullptr, false);
    EXPECT_EQ(
        j, nlohmann::json(
               {{"ok", true}, {"permission", "input"}, {"granted", false}, {"status", "denied"}}));
    for (const std::vector<std::string>& call : {std::vector<std::string>{"permrequest", "Screen"},
                                                 {"permrequest", "mic"},
                                                 {"permrequest"}}) {
        j = nlohmann::json::parse(run(call).out, nullptr, false);
        EXPECT_EQ(j, nlohmann::json({{"ok", false}, {"error", "unknown-permission"}}));
    }
    auto journal = sim_->control().journal();
    ASSERT_TRUE(journal.ok());
    int requests = 0;
    for (const auto& e : *journal) requests += e.dump().find("perm") != std::string::npos;
    EXPECT_EQ(requests, 2) << "only screen and input reach the system";
}

// Requests on standard input nested far deeper than any caller writes: each reader refuses them
// with its own word instead of running its stack out.
TEST_F(Frame, DeeplyNestedStandardInputIsRefused) {
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    const std::pair<std::vector<std::string>, nlohmann::json> rows[] = {
        {{"menu", "list"}, {{"ok", false}, {"error", "invalid-request"}}},
        {{"jsallow", "read"}, {{"ok", false}, {"error", "invalid-request"}}},
        {{"uimap"}, {{"ok", false}, {"error", "invalid-request"}}},
    };
    tests::support::RunOptions options;
    options.stdinText = "{\"pid\":" + nested + "}";
    for (const auto& [call, expected] : rows) {
        auto r = sim_->runTrelAx(call, options);
        EXPECT_EQ(r.status, 0) << call[0] << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false), expected) << call[0];
    }
    // The field check reads only "text": a nested value there is no text to look for.
    options.stdinText = "{\"text\":" + nested + "}";
    auto r = sim_->runTrelAx({"pbstate", "--field"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false)["field"], "unreadable");
}

TEST(FrameWithoutSimulator, BehavesAsAnEmptyMac) {
    auto bin = tests::support::binaryFromEnvironment("TREL_AX_BIN");
    ASSERT_TRUE(bin.ok());
    auto dir = tests::support::TempDir::create();
    ASSERT_TRUE(dir.ok());
    tests::support::RunOptions quiet;
    // Nothing at the default path: silent, nothing granted.
    quiet.env = {
        {"XDG_RUNTIME_DIR", dir->path()}, {"TMPDIR", dir->path()}, {"TREL_SIM_SOCKET", ""}};
    auto r = tests::support::runProcess(*bin, {"permcheck"}, quiet);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false),
              nlohmann::json({{"ok", true},
                              {"mic", "not-determined"},
                              {"screen", "denied"},
                              {"ax", "denied"},
                              {"input", "denied"}}));
    // A simulator named but not answering: said once; a usage answer still stays silent.
    tests::support::RunOptions named = quiet;
    named.env.back() = {"TREL_SIM_SOCKET", dir->file("nobody.sock")};
    r = tests::support::runProcess(*bin, {"permcheck"}, named);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    r = tests::support::runProcess(*bin, {"pressat", "x"}, named);
    EXPECT_EQ(r.err, "");
}

struct DefaultSocketCase {
    const char* name;
    // Builds <runtime>/trel-ax, through which the default socket path leads to the simulator.
    bool (*prepare)(const std::string& stateDir, const std::string& simSocket,
                    const std::string& elsewhere);
    bool trusted;
};

bool privateDirectory(const std::string& dir, const std::string& socket, const std::string&) {
    return ::mkdir(dir.c_str(), 0700) == 0 &&
           ::symlink(socket.c_str(), (dir + "/trel-sim.sock").c_str()) == 0;
}
bool openDirectory(const std::string& dir, const std::string& socket, const std::string& x) {
    return privateDirectory(dir, socket, x) && ::chmod(dir.c_str(), 0755) == 0;
}
bool linkedDirectory(const std::string& dir, const std::string& socket, const std::string& x) {
    return privateDirectory(x, socket, x) && ::symlink(x.c_str(), dir.c_str()) == 0;
}
bool strangersDirectory(const std::string& dir, const std::string& socket, const std::string& x) {
    return privateDirectory(dir, socket, x) && ::lchown(dir.c_str(), 65534, 65534) == 0;
}

TEST(FrameDefaultSocket, OnlyAPrivateDirectoryOfOursIsTrusted) {
    auto bin = tests::support::binaryFromEnvironment("TREL_AX_BIN");
    ASSERT_TRUE(bin.ok());
    auto sim = SimProcess::start(R"({"apps": [{"pid": 501, "name": "Notes", "front": true}]})");
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    std::vector<DefaultSocketCase> cases = {
        {"private", privateDirectory, true},
        {"open to others", openDirectory, false},
        {"through a link", linkedDirectory, false},
    };
    // Only root can hand a directory to another user.
    if (::geteuid() == 0) cases.push_back({"another user's", strangersDirectory, false});
    for (const auto& c : cases) {
        auto dir = tests::support::TempDir::create();
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(c.prepare(dir->file("trel-ax"), (*sim)->socketPath(), dir->file("other")))
            << c.name;
        tests::support::RunOptions options;
        options.env = {{"XDG_RUNTIME_DIR", dir->path()},
                       {"TMPDIR", dir->path() + "/"},
                       {"TREL_SIM_SOCKET", ""}};
        auto r = tests::support::runProcess(*bin, {"frontapp"}, options);
        nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
        if (c.trusted) {
            EXPECT_EQ(out["name"], "Notes") << c.name << ": " << r.out;
        } else {
            EXPECT_EQ(out, nlohmann::json({{"ok", false}, {"error", "no-frontmost"}}))
                << c.name << ": " << r.out;
        }
        EXPECT_EQ(r.err, "") << c.name;
    }
}

}  // namespace
}  // namespace trel
