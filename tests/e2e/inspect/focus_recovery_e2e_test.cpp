// Focus recovery across real processes against trel-sim: a helper that gave a background window
// focus and made it key dies; the next start undoes both. A live helper's note is left alone.
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/sim/codec.h"
#include "tests/support/harness.h"

namespace trel {
namespace {

using nlohmann::json;
using tests::support::Child;
using tests::support::SimProcess;

constexpr int EDITOR_PID = 300;

const char* WORLD = R"({
  "symbols": {
    "default": ["_AXUIElementGetWindow", "GetProcessForPID"],
    "images": {"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight":
               ["SLPSPostEventRecordTo", "SLEventPostToPid"]}
  },
  "front": 301,
  "apps": [
    {"id": "editor", "pid": 300, "bundleId": "com.example.Editor", "name": "Editor",
     "focusedWindow": "first",
     "children": [
       {"id": "first", "role": "AXWindow", "windowNumber": 42, "frame": [0, 0, 800, 600]},
       {"id": "second", "role": "AXWindow", "windowNumber": 44, "frame": [40, 40, 400, 300]}
     ]},
    {"pid": 301, "bundleId": "com.example.Front", "name": "Front"}
  ]
})";

std::string helperBinary() {
    return TREL_FOCUS_HELPER;
}

class FocusRecoveryE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        auto sim = SimProcess::start(WORLD);
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim);
        notePath_ = sim_->dir().path() + "/trel-ax/trel-ax-focus-recovery.json";
    }
    std::unique_ptr<Child> startHelper(const std::vector<std::string>& args) {
        auto child = Child::start(helperBinary(), args, sim_->environment());
        EXPECT_TRUE(child.ok()) << child.error().describe();
        return child.ok() ? std::move(*child) : nullptr;
    }
    // The helper's one line: what it managed to post.
    json noted(Child& helper) {
        auto line = helper.readLine(10);
        EXPECT_TRUE(line) << helper.errorText();
        return json::parse(line.value_or("null"), nullptr, false);
    }
    void recover() {
        tests::support::RunOptions options;
        options.env = sim_->environment();
        options.timeout = 30;
        auto r = tests::support::runProcess(helperBinary(), {"recover"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out, "done\n");
    }
    std::optional<std::string> note() {
        auto text = tests::support::readFile(notePath_);
        if (!text) return std::nullopt;
        return *text;
    }
    json focusedWindow() {
        auto answer = sim_->control().command({{"op", "world.element"}, {"element", "editor"}});
        EXPECT_TRUE(answer.ok());
        return answer.ok() ? (*answer)["focusedWindow"] : json();
    }
    std::unique_ptr<SimProcess> sim_;
    std::string notePath_;
};

TEST_F(FocusRecoveryE2E, TheNextStartUndoesWhatADeadHelperLeft) {
    auto helper = startHelper({"note", "300", "44", "42"});
    ASSERT_TRUE(helper);
    EXPECT_EQ(noted(*helper), (json{{"focus", true}, {"key", true}}));
    EXPECT_EQ(focusedWindow(), "second");
    auto text = note();
    ASSERT_TRUE(text);
    json j = json::parse(*text, nullptr, false);
    EXPECT_EQ(j["helper"], helper->pid());
    EXPECT_EQ(j["restoreKey"], 42);

    ASSERT_TRUE(helper->signal(SIGKILL));
    ASSERT_TRUE(helper->wait(10));  // reaped: its pid names nobody now
    auto last = sim_->control().lastSeq();
    ASSERT_TRUE(last.ok());

    recover();
    auto entries = sim_->control().journal(*last);
    ASSERT_TRUE(entries.ok());
    std::vector<json> records;
    for (auto& e : *entries)
        if (e["kind"] == "post-record") records.push_back(e["record"]);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (json{{"type", "focus"}, {"window", 44}, {"focus", false}}));
    EXPECT_EQ(records[1], (json{{"type", "make-key"}, {"window", 42}, {"part", 1}}));
    EXPECT_EQ(records[2], (json{{"type", "make-key"}, {"window", 42}, {"part", 2}}));
    EXPECT_EQ(focusedWindow(), "first");
    EXPECT_FALSE(note());
}

TEST_F(FocusRecoveryE2E, ALiveHelpersNoteIsLeftAlone) {
    auto helper = startHelper({"note", "300", "44", "42"});
    ASSERT_TRUE(helper);
    EXPECT_EQ(noted(*helper)["key"], true);
    auto before = note();
    ASSERT_TRUE(before);
    auto last = sim_->control().lastSeq();
    ASSERT_TRUE(last.ok());

    recover();
    EXPECT_EQ(note(), before);
    auto entries = sim_->control().journal(*last);
    ASSERT_TRUE(entries.ok());
    for (auto& e : *entries) EXPECT_NE(e["kind"], "post-record") << e.dump();
    EXPECT_EQ(focusedWindow(), "second");

    // It ends in its own time and takes its focus back itself.
    helper->closeStdin();
    EXPECT_EQ(helper->wait(10), 0);
    EXPECT_FALSE(note());
    EXPECT_EQ(focusedWindow(), "first");
}

}  // namespace
}  // namespace trel
