// `trel-ax dump` over lazily built trees and `trel-ax hierarchy-bench`, against trel-sim, as the
// assistant runs them: a browser whose web tree appears only some time after its switch is set,
// an Electron application recognised by the framework inside its bundle, the front application
// the accessibility system names when the workspace names another, and the benchmark's result.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::SimProcess;

json button(const std::string& title, double x, double y) {
    return {{"role", "AXButton"},
            {"frame", {x, y, 60, 20}},
            {"attrs", {{"AXTitle", title}, {"AXEnabled", true}}},
            {"actions", json::array({"AXPress"})}};
}

json builtContent() {
    json children = json::array();
    for (int i = 0; i < 30; ++i)
        children.push_back(button("Link " + std::to_string(i), 10, 60 + 22 * i));
    children.push_back({{"role", "AXStaticText"},
                        {"frame", {200, 60, 300, 16}},
                        {"attrs", {{"AXValue", "Page text"}}}});
    return {{"role", "AXGroup"}, {"frame", {0, 50, 1000, 700}}, {"children", children}};
}

// An application whose content appears `fillMs` after `attribute` is set; nothing: never.
json lazyApp(int32_t pid, const std::string& bundle, const std::string& attribute,
             std::optional<int> fillMs) {
    const std::string win = "w" + std::to_string(pid);
    json app = {{"pid", pid},
                {"bundleId", bundle},
                {"name", "Lazy " + std::to_string(pid)},
                {"attrs", {{attribute, false}}},
                {"settable", json::array({attribute})},
                {"children", json::array({{{"id", win},
                                           {"role", "AXWindow"},
                                           {"subrole", "AXStandardWindow"},
                                           {"frame", {0, 0, 1000, 800}},
                                           {"windowNumber", pid},
                                           {"children", json::array({button("Back", 10, 10)})}}})}};
    if (fillMs)
        app["onSet"] = {
            {attribute, json::array({{{"after", *fillMs}, {"add", builtContent()}, {"to", win}}})}};
    return app;
}

json parsedLine(const support::ProcessResult& run) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    json out = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << run.out;
    return out;
}

struct DumpCase {
    const char* name;
    json app;
    std::vector<std::string> args;
    size_t rows;
    std::vector<std::string> stderrParts;  // in order; none: stderr is empty
    bool electronFramework = false;        // the bundle path carries the Electron framework
    json worldExtra = json::object();
};

void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

class LazyDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(LazyDump, PrimesAndRewalks) {
    const DumpCase& c = GetParam();
    auto bundle = support::TempDir::create();
    ASSERT_TRUE(bundle.ok()) << bundle.error().describe();
    json app = c.app;
    if (c.electronFramework) {
        std::filesystem::create_directories(std::filesystem::path(bundle->path()) / "Contents" /
                                            "Frameworks" / "Electron Framework.framework");
        app["bundlePath"] = bundle->path();
    }
    json world = {{"permissions", {{"accessibility", true}}},
                  {"apps", json::array({app, {{"pid", 990}, {"bundleId", "com.example.other"}}})}};
    for (const auto& [k, v] : c.worldExtra.items()) world[k] = v;
    auto sim = SimProcess::start(world.dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();

    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    support::ProcessResult run = (*sim)->runTrelAx(args);
    json out = parsedLine(run);
    ASSERT_TRUE(out.is_array()) << out;
    EXPECT_EQ(out.size(), c.rows) << out.dump() << "\n" << run.err;
    if (c.stderrParts.empty()) {
        EXPECT_EQ(run.err, "");
    }
    size_t from = 0;
    for (const std::string& part : c.stderrParts) {
        size_t at = run.err.find(part, from);
        EXPECT_NE(at, std::string::npos) << part << "\n" << run.err;
        if (at != std::string::npos) from = at + part.size();
    }
}

const DumpCase DUMP_CASES[] = {
    {"browser tree built late is found by the re-walk",
     lazyApp(701, "org.mozilla.firefox", "AXEnhancedUserInterface", 600),
     {"--pid=701"},
     32,
     {"trel-ax: enabled AXEnhancedUserInterface on org.mozilla.firefox (set AXError 0) — browser "
      "will build its full web a11y tree\n",
      "trel-ax: first walk after enabling browser a11y still sparse (1 controls) — re-walking "
      "once\n"}},
    {"read only leaves the browser sparse",
     lazyApp(702, "org.mozilla.firefox", "AXEnhancedUserInterface", 100),
     {"--pid=702", "--read-only"},
     1,
     {}},
    {"Electron framework in the bundle is primed",
     lazyApp(703, "com.example.chat", "AXManualAccessibility", 100),
     {"--pid=703"},
     32,
     {},
     true},
    {"front application by accessibility",
     lazyApp(704, "com.example.chat", "AXManualAccessibility", std::nullopt),
     {"--read-only"},
     1,
     {},
     false,
     {{"front", 990}, {"axFront", 704}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LazyDump, ::testing::ValuesIn(DUMP_CASES), support::CaseName());

// ---- hierarchy-bench ---------------------------------------------------------------------------

json benchWorld() {
    json buttons = json::array();
    for (int i = 0; i < 60; ++i)
        buttons.push_back(button("Item " + std::to_string(i), 10, 40 + 20 * i));
    json win = {
        {"role", "AXWindow"},
        {"subrole", "AXStandardWindow"},
        {"frame", {0, 0, 1000, 1300}},
        {"windowNumber", 77},
        {"children",
         json::array(
             {{{"role", "AXGroup"}, {"frame", {0, 40, 600, 1200}}, {"children", buttons}}})}};
    return {
        {"permissions", {{"accessibility", true}}},
        {"displays", json::array({{{"id", 1}, {"bounds", {0, 0, 1000, 1300}}}})},
        {"symbols",
         {{"default",
           {"AXUIElementCopyHierarchy", "kAXUIElementCopyHierarchyArrayAttributesKey",
            "kAXUIElementCopyHierarchyMaxDepthKey", "kAXUIElementCopyHierarchyMaxArrayCountKey",
            "kAXUIElementCopyHierarchyReturnAttributeErrorsKey",
            "kAXUIElementCopyHierarchyIncompleteResultKey",
            "kAXUIElementCopyHierarchyResultValueKey", "kAXUIElementCopyHierarchyResultErrorKey",
            "kAXUIElementCopyHierarchyResultCountKey"}}}},
        {"apps", json::array({{{"pid", 720},
                               {"bundleId", "com.example.bench"},
                               {"name", "Bench"},
                               {"children", json::array({win})}}})}};
}

class HierarchyBenchE2E : public ::testing::Test {
  protected:
    void SetUp() override { start(benchWorld()); }
    void start(const json& world) {
        sim_.reset();
        auto sim = SimProcess::start(world.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim);
    }
    json run(const std::vector<std::string>& args, support::Environment env = {}) {
        std::vector<std::string> all = {"hierarchy-bench"};
        all.insert(all.end(), args.begin(), args.end());
        support::RunOptions o;
        o.env = std::move(env);
        support::ProcessResult r = sim_->runTrelAx(all, o);
        EXPECT_EQ(r.err, "");
        return parsedLine(r);
    }
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(HierarchyBenchE2E, WithThePrivateCall) {
    json out = run({"--bundle=com.example.bench", "--runs=2"});
    EXPECT_EQ(out["pid"], 720);
    EXPECT_EQ(out["runs"], 2);
    EXPECT_EQ(out["spiAvailable"], true);
    ASSERT_EQ(out["spiMs"].size(), 2u);
    ASSERT_EQ(out["publicMs"].size(), 2u);
    EXPECT_EQ(out["spiP50"],
              std::max(out["spiMs"][0].get<int64_t>(), out["spiMs"][1].get<int64_t>()));
    EXPECT_EQ(out["identicalRows"], 2);
    EXPECT_EQ(out["rows"], 60);
    EXPECT_GE(out["hierarchy"]["subtrees"].get<int64_t>(), 1) << out["hierarchy"];
    EXPECT_GE(out["hierarchy"]["hits"].get<int64_t>(), 60) << out["hierarchy"];
}

TEST_F(HierarchyBenchE2E, WithoutThePrivateCall) {
    // A system without the bulk function (TREL_AX_HIDE_PRIVATE does not hide this one).
    json world = benchWorld();
    world.erase("symbols");
    start(world);
    json out = run({"--pid=720", "--runs=1", "--public-first"});
    EXPECT_EQ(out["spiAvailable"], false);
    EXPECT_EQ(out["spiP50"], out["spiMs"][0]);
    EXPECT_EQ(out["publicP50"], out["publicMs"][0]);
    EXPECT_EQ(out["identicalRows"], 1);
    EXPECT_EQ(out["hierarchy"]["subtrees"], 0);
}

TEST_F(HierarchyBenchE2E, NoTarget) {
    EXPECT_EQ(run({"--pid=abc"}), json({{"error", "no-target"}}));
    EXPECT_EQ(run({"--bundle=com.example.absent"}), json({{"error", "no-target"}}));
    EXPECT_EQ(run({"--pid=abc", "--bundle=com.example.bench", "--runs=1"})["pid"], 720);
}

}  // namespace
}  // namespace trel::tests
