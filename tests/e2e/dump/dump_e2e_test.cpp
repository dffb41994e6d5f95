// `trel-ax dump` against trel-sim: each case is a world (a directory here) and a command line;
// the output must equal the golden file beside the world. The elapsed "ms" of a budgeted dump is
// the one value that varies; it is checked for its type and compared as 0.
//
// TREL_UPDATE_GOLDEN=1 rewrites the golden files from the current output (review the diff).

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using support::SimProcess;

struct Case {
    const char* world;   // directory under this one
    const char* golden;  // file name beside the world
    std::vector<std::string> args;
    // Texts that must appear in stderr, in this order; none means stderr is empty.
    std::vector<std::string> stderrParts;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.world << "/" << c.golden;
}

std::string caseFile(const std::string& world, const std::string& name) {
    return std::string(TREL_DUMP_CASES_DIR) + "/" + world + "/" + name;
}

nlohmann::json normalised(nlohmann::json out) {
    if (out.is_object() && out.contains("ms")) {
        EXPECT_TRUE(out["ms"].is_number_integer()) << out["ms"];
        EXPECT_GE(out["ms"].get<int64_t>(), 0);
        out["ms"] = 0;
    }
    return out;
}

// Golden files are written one row per line, so a change shows as the rows it touches.
std::string goldenText(const nlohmann::json& v) {
    const nlohmann::json& rows = v.is_array() ? v : v["elements"];
    std::string text;
    auto rowLines = [&] {
        std::string s = "[\n";
        for (size_t i = 0; i < rows.size(); ++i)
            s += "  " + rows[i].dump() + (i + 1 < rows.size() ? ",\n" : "\n");
        return s + "]";
    };
    if (v.is_array()) return rowLines() + "\n";
    text = "{\"elements\": " + rowLines();
    for (const auto& [key, value] : v.items()) {
        if (key != "elements") text += ",\n\"" + key + "\": " + value.dump();
    }
    return text + "}\n";
}

class DumpGolden : public ::testing::TestWithParam<Case> {};

TEST_P(DumpGolden, MatchesGoldenFile) {
    const Case& c = GetParam();
    auto world = support::readFile(caseFile(c.world, "world.json"));
    ASSERT_TRUE(world.ok()) << world.error().describe();
    auto sim = SimProcess::start(*world);
    ASSERT_TRUE(sim.ok()) << sim.error().describe();

    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    support::ProcessResult run = (*sim)->runTrelAx(args);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty() || run.out.back() != '\n') << run.out;
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    nlohmann::json out = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << run.out;
    out = normalised(out);

    if (c.stderrParts.empty()) {
        EXPECT_EQ(run.err, "");
    }
    size_t from = 0;
    for (const std::string& part : c.stderrParts) {
        size_t at = run.err.find(part, from);
        EXPECT_NE(at, std::string::npos) << part << "\n" << run.err;
        if (at != std::string::npos) from = at + part.size();
    }

    const std::string goldenPath = caseFile(c.world, c.golden);
    if (const char* update = std::getenv("TREL_UPDATE_GOLDEN");
        update && std::string(update) == "1") {
        std::ofstream(goldenPath) << goldenText(out);
        GTEST_SKIP() << "rewrote " << goldenPath;
    }
    auto golden = support::readFile(goldenPath);
    ASSERT_TRUE(golden.ok()) << goldenPath;
    nlohmann::json want = nlohmann::json::parse(*golden, nullptr, false);
    ASSERT_FALSE(want.is_discarded()) << goldenPath;
    EXPECT_EQ(out, want) << "got:\n" << goldenText(out);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, DumpGolden,
    ::testing::Values(
        Case{"native", "plain.golden.json", {"--pid=610"}, {}},
        Case{"native", "budget.golden.json", {"--pid=610", "--budget-ms=1500"}, {}},
        Case{"native", "front.golden.json", {"--read-only", "--focused-window"}, {}},
        Case{"native",
             "no_budget_flags.golden.json",
             {"--pid=610", "--budget-ms=0", "--total-ms=-5"},
             {}},
        Case{"menus", "menus.golden.json", {"--pid=640", "--read-only"}, {}},
        Case{"table", "table.golden.json", {"--pid=620", "--budget-ms=1500", "--read-only"}, {}},
        Case{"web", "read_only.golden.json", {"--pid=630", "--read-only"}, {}},
        Case{"web",
             "primed.golden.json",
             {"--pid=630", "--budget-ms=1500"},
             {"trel-ax: enabled AXEnhancedUserInterface on com.google.Chrome (set AXError 0) — "
              "browser will build its full web a11y tree\n"}},
        Case{"slow",
             "slow.golden.json",
             {"--pid=650", "--budget-ms=300", "--read-only"},
             {"trel-ax: dump PARTIAL — 300ms pass budget / 0ms total hit after ",
              "ms (0 nodes visited, 0 controls, 0 text lines)\n"}},
        Case{"unhealthy",
             "unhealthy.golden.json",
             {"--pid=660", "--total-ms=2000", "--read-only"},
             {"trel-ax: dump aborted early — target app's AX tree unresponsive or mid-teardown\n"}},
        Case{"native", "gone.golden.json", {"--pid=999", "--budget-ms=100"}, {}},
        Case{"untrusted",
             "untrusted.golden.json",
             {"--budget-ms=100"},
             {"trel-ax: not trusted — grant Accessibility to Trel Desktop in System Settings › "
              "Privacy & Security › Accessibility\n"}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = std::string(info.param.world) + "_" + info.param.golden;
        name = name.substr(0, name.find(".golden"));
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace trel::tests
