// collectDump over lazily built trees, against the in-process simulated Mac: browsers and
// Electron applications whose content appears some time after their switch attribute is set (or
// never), the waits, the one re-walk, and cancellation in a wait.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "dump/collect/collect.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using tests::support::CaseName;

json button(const std::string& title, double x, double y) {
    return {{"role", "AXButton"},
            {"frame", {x, y, 60, 20}},
            {"attrs", {{"AXTitle", title}, {"AXEnabled", true}}},
            {"actions", json::array({"AXPress"})}};
}

// What a lazily built tree adds once it is built: 30 buttons and a paragraph.
json builtContent() {
    json children = json::array();
    for (int i = 0; i < 30; ++i)
        children.push_back(button("Link " + std::to_string(i), 10, 60 + 22 * i));
    children.push_back({{"role", "AXStaticText"},
                        {"frame", {200, 60, 300, 16}},
                        {"attrs", {{"AXValue", "Page text"}}}});
    return {{"role", "AXGroup"}, {"frame", {0, 50, 1000, 700}}, {"children", children}};
}

// `fillMs`: when the content appears after the switch is set; nothing: never.
json lazyApp(int32_t pid, const std::string& bundle, const std::string& attribute,
             std::optional<int> fillMs, json extra = json::object()) {
    json win = {{"id", "w" + std::to_string(pid)},
                {"role", "AXWindow"},
                {"subrole", "AXStandardWindow"},
                {"frame", {0, 0, 1000, 800}},
                {"children", json::array({button("Back", 10, 10)})}};
    json app = {{"pid", pid},
                {"bundleId", bundle},
                {"name", "Lazy"},
                {"focusedWindow", win["id"]},
                {"attrs", {{attribute, false}}},
                {"settable", json::array({attribute})},
                {"children", json::array({win})}};
    if (fillMs)
        app["onSet"] = {
            {attribute,
             json::array({{{"after", *fillMs}, {"add", builtContent()}, {"to", win["id"]}}})}};
    for (const auto& [k, v] : extra.items()) app[k] = v;
    return app;
}

// The in-process Mac with one application and the accessibility permission, on `clock` when
// given; null (and a failure said) when the world does not load.
std::unique_ptr<InProcessMac> lazyMac(const json& app, ManualClock* clock = nullptr) {
    json world = {{"permissions", {{"accessibility", true}}}, {"apps", json::array({app})}};
    auto mac = InProcessMac::fromJSON(world.dump(), InProcessMac::Options{clock});
    EXPECT_TRUE(mac.ok()) << mac.error().describe();
    return mac.ok() ? std::move(*mac) : nullptr;
}

struct LazyCase {
    const char* name;
    int32_t pid;
    std::string bundle;
    std::string attribute;
    std::optional<int> fillMs;
    std::optional<int64_t> totalMs;
    size_t rows;  // 1: the sparse tree; 32: the built one
    std::vector<std::string> incomplete;
    bool partial;
    std::vector<std::string> stderrParts;  // in order
    std::vector<std::string> notInStderr;
    bool electronBundle = false;  // the bundle path carries the Electron framework
};

const std::string GECKO = "org.mozilla.firefox";
const std::string CHROME = "com.google.Chrome";
const std::string EUI = "AXEnhancedUserInterface";
const std::string MANUAL = "AXManualAccessibility";
const std::string ENABLED_GECKO =
    "trel-ax: enabled AXEnhancedUserInterface on org.mozilla.firefox (set AXError 0) — browser "
    "will build its full web a11y tree\n";
const std::string REWALK = "still sparse";

const LazyCase LAZY_CASES[] = {
    {"Gecko built within the wait is walked once",
     750,
     GECKO,
     EUI,
     150,
     std::nullopt,
     32,
     {},
     false,
     {ENABLED_GECKO},
     {REWALK}},
    {"Gecko built late is found by the re-walk",
     751,
     GECKO,
     EUI,
     600,
     std::nullopt,
     32,
     {},
     false,
     {ENABLED_GECKO,
      "trel-ax: first walk after enabling browser a11y still sparse (1 controls) — re-walking "
      "once\n"},
     {}},
    {"Gecko never built stays lazy",
     752,
     GECKO,
     EUI,
     std::nullopt,
     std::nullopt,
     1,
     {"lazy-web"},
     false,
     {ENABLED_GECKO, REWALK},
     {}},
    {"Gecko built late with too little total left",
     753,
     GECKO,
     EUI,
     600,
     900,
     1,
     {"rewalk-skipped", "lazy-web"},
     true,
     {"trel-ax: skipping the browser lazy-tree re-walk — "},
     {REWALK}},
    {"Chromium is neither waited for nor re-walked",
     754,
     CHROME,
     EUI,
     100,
     std::nullopt,
     1,
     {"lazy-web"},
     false,
     {"trel-ax: enabled AXEnhancedUserInterface on com.google.Chrome (set AXError 0)"},
     {REWALK}},
    {"Electron by its bundle id is primed and waited for",
     755,
     "com.tinyspeck.slackmacgap",
     MANUAL,
     100,
     std::nullopt,
     32,
     {},
     false,
     {},
     {"sparse tree"}},
    {"Electron by its framework is primed and waited for",
     756,
     "com.example.chat",
     MANUAL,
     100,
     std::nullopt,
     32,
     {},
     false,
     {},
     {"sparse tree"},
     true},
    {"Electron with little total left skips the wait and the re-walk",
     757,
     "com.electron.sample",
     MANUAL,
     100,
     500,
     1,
     {"rewalk-skipped"},
     true,
     {"trel-ax: skipping the Electron AXManualAccessibility re-walk — "},
     {}},
    {"an unknown application with a sparse tree is switched and re-walked",
     758,
     "com.example.plain",
     MANUAL,
     200,
     std::nullopt,
     32,
     {},
     false,
     {"trel-ax: sparse tree from a windowed app — enabled AXManualAccessibility (Electron lazy "
      "a11y), re-walking\n"},
     {}},
};

class LazyTree : public ::testing::TestWithParam<LazyCase> {};

TEST_P(LazyTree, PrimesWaitsAndRewalks) {
    const LazyCase& c = GetParam();
    std::string bundleDir;
    json extra = json::object();
    if (c.electronBundle) {
        std::string pattern = std::filesystem::temp_directory_path() / "trel-electron-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        bundleDir = pattern;
        std::filesystem::create_directories(std::filesystem::path(bundleDir) / "Contents" /
                                            "Frameworks" / "Electron Framework.framework");
        extra["bundlePath"] = bundleDir;
    }
    // Time moves only while the dump waits, so where the content appears against the waits and
    // the walks does not hang on the machine's load.
    ManualClock clock;
    auto mac = lazyMac(lazyApp(c.pid, c.bundle, c.attribute, c.fillMs, extra), &clock);
    ASSERT_TRUE(mac);

    DumpOptions o;
    o.targetPid = c.pid;
    o.allowLazyA11y = true;
    o.totalMs = c.totalMs;
    ::testing::internal::CaptureStderr();
    DumpCollection d = collectDump(o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!bundleDir.empty()) std::filesystem::remove_all(bundleDir);

    EXPECT_EQ(d.rows.size(), c.rows) << err;
    EXPECT_EQ(d.incomplete, c.incomplete) << err;
    EXPECT_EQ(d.partial, c.partial);
    size_t from = 0;
    for (const std::string& part : c.stderrParts) {
        size_t at = err.find(part, from);
        EXPECT_NE(at, std::string::npos) << part << "\n" << err;
        if (at != std::string::npos) from = at + part.size();
    }
    for (const std::string& part : c.notInStderr)
        EXPECT_EQ(err.find(part), std::string::npos) << part << "\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LazyTree, ::testing::ValuesIn(LAZY_CASES), CaseName());

// The wait for a freshly switched browser ends with the call's total, with or without a cancel to
// look for: the answer is partial and in time.
TEST(LazyTreeWait, EndsWithTheTotal) {
    for (bool withCancel : {false, true}) {
        ManualClock clock;
        auto mac = lazyMac(lazyApp(770, GECKO, EUI, 100), &clock);
        ASSERT_TRUE(mac);
        DumpOptions o;
        o.targetPid = 770;
        o.allowLazyA11y = true;
        o.totalMs = 300;
        if (withCancel) o.isCancelled = [] { return false; };
        const double start = clock.now();
        ::testing::internal::CaptureStderr();
        DumpCollection d = collectDump(o);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_LE(clock.now() - start, 0.300 + 1e-9) << withCancel;
        EXPECT_TRUE(d.partial) << withCancel;
        ASSERT_FALSE(d.incomplete.empty()) << withCancel;
        EXPECT_EQ(d.incomplete[0], "deadline") << withCancel;
    }
}

// The n-th poll of isCancelled (from 1) and every later one answer true.
std::function<bool()> cancelledFrom(int n, std::shared_ptr<std::atomic<int>> polls) {
    return [n, polls] { return ++*polls >= n; };
}

TEST(LazyTreeCancel, InAWaitEndsTheCallWithTheTargetsPid) {
    struct Case {
        const char* name;
        int32_t pid;
        std::string bundle, attribute;
    } cases[] = {
        {"browser wait", 760, GECKO, EUI},
        {"Electron wait", 761, "com.electron.sample", MANUAL},
    };
    for (const Case& c : cases) {
        auto mac = lazyMac(lazyApp(c.pid, c.bundle, c.attribute, 50));
        ASSERT_TRUE(mac);
        DumpOptions o;
        o.targetPid = c.pid;
        o.allowLazyA11y = true;
        auto polls = std::make_shared<std::atomic<int>>(0);
        o.isCancelled = cancelledFrom(3, polls);
        ::testing::internal::CaptureStderr();
        DumpCollection d = collectDump(o);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.refusal, "aborted") << c.name;
        EXPECT_EQ(d.pid, c.pid) << c.name;
        EXPECT_TRUE(d.rows.empty()) << c.name;
    }
}

// A cancel in the wait before the re-walk ends the call too, rows read or not, and at once. Time
// moves only while the dump waits; the cancel comes once it is inside the second wait.
TEST(LazyTreeCancel, InTheWaitBeforeTheRewalkEndsTheCall) {
    struct Case {
        const char* name;
        int32_t pid;
        std::string bundle, attribute;
        double cancelAfterS;
    } cases[] = {
        {"browser", 762, GECKO, EUI, 0.5},
        {"unknown application switched by its sparse tree", 763, "com.example.plain", MANUAL, 0.1},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        auto mac = lazyMac(lazyApp(c.pid, c.bundle, c.attribute, {}), &clock);
        ASSERT_TRUE(mac);
        DumpOptions o;
        o.targetPid = c.pid;
        o.allowLazyA11y = true;
        const double cancelAt = clock.now() + c.cancelAfterS;
        o.isCancelled = [&clock, cancelAt] { return clock.now() >= cancelAt; };
        ::testing::internal::CaptureStderr();
        DumpCollection d = collectDump(o);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("re-walking"), std::string::npos) << c.name << "\n" << err;
        EXPECT_EQ(d.refusal, "aborted") << c.name;
        EXPECT_EQ(d.pid, c.pid) << c.name;
        // Seen within one slice of the wait.
        EXPECT_LE(clock.now() - cancelAt, 0.020 + 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace trel::dump
