// `trel-ax textbounds` and `trel-ax watchbounds` end to end: the real binary, its stdin and
// stdout, against trel-sim.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::SimProcess;

constexpr int PID = 4100;

json world() {
    json body = {{"id", "body"},
                 {"role", "AXTextArea"},
                 {"frame", {100, 200, 400, 16}},
                 {"attrs", {{"AXValue", "Open the report"}}},
                 {"textLayout", {{"advance", 8}, {"lineHeight", 16}}}};
    json ok = {{"id", "ok"},
               {"role", "AXButton"},
               {"frame", {300, 400, 80, 30}},
               {"attrs", {{"AXTitle", "OK"}}}};
    json app = {{"pid", PID},
                {"bundleId", "com.example.editor"},
                {"name", "Editor"},
                {"children",
                 {{{"id", "win"},
                   {"role", "AXWindow"},
                   {"frame", {0, 0, 800, 600}},
                   {"children", {body, ok}}}}},
                {"focusedWindow", "win"}};
    return {{"apps", {app}}, {"front", PID}};
}

std::unique_ptr<SimProcess> startSim() {
    auto sim = SimProcess::start(world().dump());
    EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error().describe());
    return sim.ok() ? std::move(sim).value() : nullptr;
}

TEST(TextBoundsE2E, ARangeInATextAreaIsFoundAndAnUnusableRequestRefused) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    support::RunOptions options;
    options.stdinText = json({{"pid", PID}, {"text", "REPORT"}}).dump();
    auto r = sim->runTrelAx({"textbounds"}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    json out = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ(out["status"], "matched") << out;
    EXPECT_EQ(out["matches"][0]["matchedText"], "report");
    EXPECT_EQ(out["matches"][0]["bbox"],
              json({{"x", 100.0 + 9 * 8}, {"y", 200.0}, {"w", 48.0}, {"h", 16.0}}));

    options.stdinText = "{\"pid\": 0, \"text\": \"x\"}";
    r = sim->runTrelAx({"textbounds"}, options);
    EXPECT_EQ(
        json::parse(r.out, nullptr, false),
        json({{"status", "unavailable"}, {"matches", json::array()}, {"reason", "invalid-input"}}));
}

TEST(WatchBoundsE2E, FollowsAMoveAndEndsWhenItsParentGoes) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    auto child = sim->startTrelAxUnderParent({"watchbounds"});
    ASSERT_TRUE(child.ok()) << child.error().describe();
    auto& wb = *child.value();
    ASSERT_TRUE(wb.write(
        json({{"pid", PID}, {"rect", {{"x", 300}, {"y", 400}, {"w", 80}, {"h", 30}}}}).dump()));
    wb.closeStdin();
    auto first = wb.readLine(10);
    ASSERT_TRUE(first) << wb.errorText();
    EXPECT_EQ(json::parse(*first),
              json({{"status", "matched"},
                    {"pid", PID},
                    {"retained", true},
                    {"bbox", {{"x", 300.0}, {"y", 400.0}, {"w", 80.0}, {"h", 30.0}}}}));
    auto moved = sim->control().command({{"op", "world.set"},
                                         {"element", "ok"},
                                         {"attrs", {{"AXPosition", {{"point", {320, 410}}}}}}});
    ASSERT_TRUE(moved.ok());
    // The next lines: repeats of the old place until the move is seen, then the new place.
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        auto line = wb.readLine(5);
        ASSERT_TRUE(line) << wb.errorText();
        seen = json::parse(*line)["bbox"]["x"] == 320.0;
    }
    EXPECT_TRUE(seen);
    ASSERT_TRUE(wb.killParent());
    auto status = wb.wait(10);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace trel::tests
