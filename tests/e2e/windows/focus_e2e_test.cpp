// The window commands, the front/focus/selection queries, focusing a tab and the focus guard, run
// as the desktop application runs them, against trel-sim worlds beside this file.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::SimProcess;

json world() {
    auto text = support::readFile(std::string(TREL_WINDOWS_WORLDS) + "/focus.json");
    EXPECT_TRUE(text.ok());
    if (!text.ok()) return nullptr;
    return json::parse(*text, nullptr, false);
}

std::unique_ptr<SimProcess> startSim() {
    auto sim = SimProcess::start(world().dump());
    EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error().describe());
    return sim.ok() ? std::move(*sim) : nullptr;
}

json run(SimProcess& sim, const std::vector<std::string>& args) {
    support::ProcessResult r = sim.runTrelAx(args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    json out = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << r.out;
    return out;
}

// ---- one-shot subcommands --------------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    json expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class FocusCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(FocusCommandTest, Answers) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    EXPECT_EQ(run(*sim, GetParam().args), GetParam().expected);
}

const json USAGE = {{"ok", false}, {"error", "usage"}};

const CommandCase COMMAND_CASES[] = {
    {"movewindow",
     {"movewindow", "501", "40.04", "50", "640", "-480"},
     {{"ok", true},
      {"exact", true},
      {"resized", true},
      {"applied", {{"x", 40.0}, {"y", 50.0}, {"w", 640.0}, {"h", 480.0}}}}},
    {"movewindow usage", {"movewindow", "501", "40", "50"}, USAGE},
    {"raisewindow ambiguous rectangle", {"raisewindow", "--pid=501", "--x=1"}, USAGE},
    {"raisewindow", {"raisewindow", "--pid=502"}, {{"ok", true}}},
    {"leavefullscreen", {"leavefullscreen", "502"}, {{"ok", true}, {"left", 0}, {"windows", 1}}},
    {"leavefullscreen no such pid",
     {"leavefullscreen", "--pid=9999"},
     {{"ok", false}, {"error", "no-such-pid"}}},
    {"unminimize", {"unminimize", "--pid=501", "--id=11"}, {{"ok", true}, {"already", true}}},
    {"frontwindow", {"frontwindow"}, {{"x", 100.0}, {"y", 100.0}, {"w", 800.0}, {"h", 600.0}}},
    {"frontapp",
     {"frontapp"},
     {{"ok", true}, {"name", "Editor"}, {"bundle", "com.example.editor"}}},
    {"focused",
     {"focused"},
     {{"ok", true},
      {"none", false},
      {"pid", 501},
      {"role", "AXTextField"},
      {"subrole", ""},
      {"autocomplete", ""},
      {"editable", true},
      {"label", "Subject"},
      {"value", "Quarterly report"},
      {"in_dialog", false}}},
    {"selection", {"selection"}, {{"text", "report"}}},
    {"hittest",
     {"hittest", "130.4", "150"},
     {{"ok", true},
      {"role", "AXTextField"},
      {"label", "Subject"},
      {"pid", 501},
      {"x", 120},
      {"y", 140},
      {"w", 400},
      {"h", 24}}},
    {"hittest usage", {"hittest", "1"}, USAGE},
    {"runningapps",
     {"runningapps"},
     json::array({{{"name", "Editor"}, {"pid", 501}, {"bundle", "com.example.editor"}},
                  {{"name", "Chat"}, {"pid", 502}, {"bundle", "com.example.chat"}},
                  {{"name", "Slow"}, {"pid", 503}, {"bundle", "com.example.slow"}},
                  {{"name", "Safari"}, {"pid", 504}, {"bundle", "com.apple.Safari"}}})},
    {"focustab", {"focustab", "504", "0", "1"}, {{"ok", true}, {"pressed", true}}},
    {"focustab no tab",
     {"focustab", "504", "0", "5"},
     {{"ok", false}, {"error", "no-tab"}, {"pressed", false}}},
    {"focustab usage", {"focustab", "504", "0"}, USAGE},
};

INSTANTIATE_TEST_SUITE_P(Cases, FocusCommandTest, ::testing::ValuesIn(COMMAND_CASES),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             std::string n;
                             for (char c : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

TEST(RaiseWindowE2E, AnnouncesTheRaiseInTheJournalBeforeRaising) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    EXPECT_EQ(run(*sim, {"raisewindow", "--pid=502", "--x=0", "--y=0", "--w=400", "--h=300"}),
              json({{"ok", true}}));
    auto noted = sim->control().waitFor(
        {{"kind", "notification"}, {"name", "ai.trel.intended-raise"}, {"object", "502"}}, 5);
    ASSERT_TRUE(noted.ok());
    auto raised = sim->control().waitFor(
        {{"kind", "perform"}, {"action", "AXRaise"}, {"element", "chat"}}, 5);
    ASSERT_TRUE(raised.ok());
    EXPECT_LT((*noted)["seq"].get<uint64_t>(), (*raised)["seq"].get<uint64_t>());
}

TEST(RaiseWindowE2E, ALateOpenCompletionDoesNotChangeTheAnswer) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(*sim, {"raisewindow", "--pid=503"}),
              json({{"ok", false}, {"error", "raise-failed"}}));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 2.4);  // the 1.5 s wait, not the 2.5 s open
    // The open still completes on the Mac's side after trel-ax has gone.
    auto opened = sim->control().waitFor({{"kind", "open"}, {"path", "/Applications/Slow.app"}}, 5);
    EXPECT_TRUE(opened.ok());
}

// ---- the focus guard -------------------------------------------------------------------------

class FocusGuardE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = startSim();
        ASSERT_TRUE(sim_);
        auto guard = sim_->startTrelAx({"focus-guard"});
        ASSERT_TRUE(guard.ok()) << guard.error().describe();
        guard_ = std::move(*guard);
        EXPECT_EQ(next(), json({{"event", "ready"}, {"tap", false}}));
    }

    json next(double seconds = 5) {
        auto line = guard_->readLine(seconds);
        if (!line) return nullptr;
        json j = json::parse(*line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << *line;
        return j;
    }
    void front(int pid) {
        ASSERT_TRUE(sim_->control().command({{"op", "world.front"}, {"pid", pid}}).ok());
    }
    int frontPid() {
        auto el = sim_->control().send({{"op", "ws.apps"}});
        if (!el.ok()) return -1;
        for (const auto& a : (*el)["apps"])
            if (a.value("active", false)) return a["pid"].get<int>();
        return 0;
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<support::Child> guard_;
};

TEST_F(FocusGuardE2E, AnOverlongLineIsDroppedAndTheNextOneHeard) {
    // Four times the line limit: read in bounded pieces and dropped, never held whole.
    std::string huge = R"({"op":"arm","userPid":502})";
    huge.insert(huge.size() - 1, 4 * 65536, ' ');
    ASSERT_TRUE(guard_->writeLine(huge));
    ASSERT_TRUE(guard_->writeLine(R"({"op":"arm","userPid":501})"));
    EXPECT_EQ(next(), json({{"event", "armed"}, {"userPid", 501}, {"userApp", "Editor"}}));
}

TEST_F(FocusGuardE2E, PutsTheUserApplicationBackAfterATheft) {
    ASSERT_TRUE(guard_->writeLine(R"({"op":"arm","userPid":501})"));
    EXPECT_EQ(next(), json({{"event", "armed"}, {"userPid", 501}, {"userApp", "Editor"}}));
    front(502);
    EXPECT_EQ(next(), json({{"event", "refront"},
                            {"pid", 502},
                            {"app", "Chat"},
                            {"bundle", "com.example.chat"},
                            {"to", 501},
                            {"toApp", "Editor"},
                            {"restored", true}}));
    EXPECT_EQ(frontPid(), 501);
    guard_->closeStdin();
    EXPECT_EQ(guard_->wait(5), 0);
}

TEST_F(FocusGuardE2E, AnAnnouncedRaiseIsLetThrough) {
    ASSERT_TRUE(guard_->writeLine(R"({"op":"arm","userPid":501})"));
    EXPECT_EQ(next()["event"], "armed");
    EXPECT_EQ(run(*sim_, {"raisewindow", "--pid=502"}), json({{"ok", true}}));
    EXPECT_EQ(
        next(),
        json({{"event", "accept"}, {"pid", 502}, {"app", "Chat"}, {"why", "intended-raise"}}));
    EXPECT_EQ(frontPid(), 502);
}

TEST_F(FocusGuardE2E, RecentInputIsIntent) {
    ASSERT_TRUE(guard_->writeLine(R"({"op":"arm","userPid":501})"));
    EXPECT_EQ(next()["event"], "armed");
    ASSERT_TRUE(sim_->control().command({{"op", "world.event"}, {"type", 1}}).ok());
    front(502);
    EXPECT_EQ(next(),
              json({{"event", "accept"}, {"pid", 502}, {"app", "Chat"}, {"why", "user-input"}}));
}

TEST_F(FocusGuardE2E, WatchModeReportsFrontChangesAndInput) {
    ASSERT_TRUE(guard_->writeLine(R"({"op":"watch","on":true})"));
    ASSERT_TRUE(sim_->control().command({{"op", "world.event"}, {"type", 22}}).ok());
    json input = next();
    EXPECT_EQ(input["event"], "input");
    EXPECT_EQ(input["kind"], "scroll");
    EXPECT_TRUE(input["at"].is_number_integer());
    front(502);
    json f = next();
    EXPECT_EQ(f["event"], "front");
    EXPECT_EQ(f["pid"], 502);
    EXPECT_EQ(f["app"], "Chat");
    EXPECT_EQ(f["bundle"], "com.example.chat");
    // Idle: the new application is accepted as the user's.
    EXPECT_EQ(next(), json({{"event", "accept"}, {"pid", 502}, {"app", "Chat"}, {"why", "idle"}}));
}

}  // namespace
}  // namespace trel::tests
