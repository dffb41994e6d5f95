// pressat, typeat and axsemantic as whole trel-ax processes against trel-sim: the line printed,
// the exit status, a silent stderr, and what reached the simulated Mac.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::SimProcess;

// A form in front, and a window of the desktop application (this test process starts trel-ax,
// so it stands in for the desktop application).
std::string world() {
    json form = {{"pid", 5100},
                 {"bundleId", "com.example.form"},
                 {"front", true},
                 {"children",
                  json::array({{{"id", "win"},
                                {"role", "AXWindow"},
                                {"frame", {0, 0, 800, 600}},
                                {"children",
                                 json::array({
                                     {{"id", "send"},
                                      {"role", "AXButton"},
                                      {"frame", {10, 10, 100, 30}},
                                      {"actions", json::array({"AXPress"})},
                                      {"children", json::array({{{"id", "sendText"},
                                                                 {"role", "AXStaticText"},
                                                                 {"frame", {20, 15, 40, 20}}}})}},
                                     {{"id", "name"},
                                      {"role", "AXTextField"},
                                      {"frame", {10, 100, 300, 30}},
                                      {"attrs", {{"AXValue", ""}, {"AXFocused", false}}},
                                      {"settable", json::array({"AXValue", "AXFocused"})}},
                                     {{"id", "notes"},
                                      {"role", "AXTextArea"},
                                      {"frame", {10, 200, 300, 100}},
                                      {"attrs", {{"AXValue", "alpha beta gamma"}}},
                                      {"settable", json::array({"AXSelectedTextRange"})}},
                                 })}}})}};
    json desktop = {{"pid", static_cast<int>(getpid())},
                    {"bundleId", "ai.trel.desktop"},
                    {"children", json::array({{{"role", "AXWindow"},
                                               {"frame", {1000, 0, 400, 400}},
                                               {"actions", json::array({"AXPress"})}}})}};
    return json({{"apps", json::array({form, desktop})}}).dump();
}

struct E2ECase {
    const char* name;
    std::vector<std::string> args;
    json expected;
    json journal;  // a pattern some journal entry matches; null: nothing done to the Mac
};

TEST(PointActionsE2E, Subcommands) {
    const E2ECase cases[] = {
        {"pressat presses the button under its label",
         {"pressat", "30", "20"},
         {{"ok", true}},
         {{"kind", "perform"}, {"element", "send"}, {"action", "AXPress"}}},
        {"typeat joins its words",
         {"typeat", "20", "110", "hello", "big", "world"},
         {{"ok", true}, {"method", "axvalue"}, {"focused", true}},
         {{"kind", "set"},
          {"element", "name"},
          {"attribute", "AXValue"},
          {"value", "hello big world"}}},
        {"axsemantic selects a text",
         {"axsemantic", "50", "250", "select_text", "beta"},
         {{"ok", true}},
         {{"kind", "set"},
          {"element", "notes"},
          {"attribute", "AXSelectedTextRange"},
          {"value", {{"range", {6, 4}}}}}},
        {"pressat over nothing",
         {"pressat", "5000", "5000"},
         {{"ok", false}, {"error", "hittest-failed"}},
         nullptr},
        {"pressat over the desktop application",
         {"pressat", "1100", "100"},
         {{"ok", false}, {"error", "own-window"}},
         nullptr},
        {"typeat over the desktop application",
         {"typeat", "1100", "100", "x"},
         {{"ok", false}, {"method", "axvalue-unsupported"}, {"error", "own-window"}},
         nullptr},
    };
    auto sim = SimProcess::start(world());
    ASSERT_TRUE(sim) << sim.error().describe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = (*sim)->control().lastSeq();
        ASSERT_TRUE(before);
        auto run = (*sim)->runTrelAx(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n');
        EXPECT_EQ(json::parse(run.out, nullptr, false), c.expected) << run.out;
        auto journal = (*sim)->control().journal(*before);
        ASSERT_TRUE(journal);
        if (c.journal.is_null()) {
            EXPECT_TRUE(journal->empty()) << json(*journal).dump();
            continue;
        }
        bool found = false;
        for (const auto& entry : *journal) {
            bool all = true;
            for (const auto& [key, value] : c.journal.items())
                all = all && entry.value(key, json()) == value;
            found = found || all;
        }
        EXPECT_TRUE(found) << json(*journal).dump();
    }
}

}  // namespace
