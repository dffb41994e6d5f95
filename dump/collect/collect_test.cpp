// collectDump against the in-process simulated Mac: refusals, which windows are walked, the text
// limit, the "incomplete" words and their order, and the re-walks of lazily built trees.
#include "dump/collect/collect.h"

#include <gtest/gtest.h>

#include "ax/messaging_timeout.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;

constexpr int32_t PID = 710;

json button(const std::string& title, double x, double y) {
    return {{"role", "AXButton"},
            {"frame", {x, y, 60, 24}},
            {"attrs", {{"AXTitle", title}, {"AXEnabled", true}}},
            {"actions", json::array({"AXPress"})}};
}

json text(const std::string& value, double x, double y) {
    return {{"role", "AXStaticText"}, {"frame", {x, y, 80, 16}}, {"attrs", {{"AXValue", value}}}};
}

json window(const std::string& id, const std::string& subrole, const std::vector<json>& children) {
    return {{"id", id},
            {"role", "AXWindow"},
            {"subrole", subrole},
            {"frame", {0, 0, 1000, 800}},
            {"children", children}};
}

json menuBar() {
    json item = {{"role", "AXMenuBarItem"},
                 {"frame", {10, 0, 40, 24}},
                 {"attrs", {{"AXTitle", "File"}, {"AXEnabled", true}}}};
    return {{"id", "bar"},
            {"role", "AXMenuBar"},
            {"frame", {0, 0, 1000, 24}},
            {"children", json::array({item})}};
}

json world(const json& app, bool trusted = true) {
    return {{"permissions", {{"accessibility", trusted}}}, {"apps", json::array({app})}};
}

json app(const std::vector<json>& children, json extra = json::object(),
         std::string bundle = "com.example.app") {
    json a = {{"pid", PID}, {"bundleId", bundle}, {"name", "App"}, {"children", children}};
    for (const auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

std::vector<std::string> labels(const DumpCollection& c) {
    std::vector<std::string> out;
    for (const json& row : c.rows) out.push_back(row["label"]);
    return out;
}

class CollectTest : public ::testing::Test {
  protected:
    void load(const json& w, ManualClock* clock = nullptr) {
        mac_.reset();  // it restores the services it replaced: end it before the next starts
        auto m = InProcessMac::fromJSON(w.dump(), InProcessMac::Options{clock});
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
    }
    DumpCollection dump(DumpOptions o = {}) {
        if (!o.targetPid) o.targetPid = PID;
        return collectDump(o);
    }
    std::unique_ptr<InProcessMac> mac_;
};

TEST_F(CollectTest, Refusals) {
    load(world(app({window("w", "AXStandardWindow", {button("A", 10, 10)})}), false));
    DumpCollection untrusted = dump();
    EXPECT_EQ(untrusted.refusal, "not-trusted");
    EXPECT_EQ(untrusted.pid, 0);
    EXPECT_TRUE(untrusted.rows.empty());

    load(world(app({window("w", "AXStandardWindow", {button("A", 10, 10)})})));
    DumpOptions gone;
    gone.targetPid = 4242;
    EXPECT_EQ(dump(gone).refusal, "no-front-app");
    DumpOptions cancelled;
    cancelled.isCancelled = [] { return true; };
    DumpCollection aborted = dump(cancelled);
    EXPECT_EQ(aborted.refusal, "aborted");
    EXPECT_EQ(aborted.pid, 0);

    DumpCollection ok = dump();
    EXPECT_EQ(ok.refusal, std::nullopt);
    EXPECT_EQ(ok.pid, PID);
    EXPECT_EQ(labels(ok), (std::vector<std::string>{"A"}));
    EXPECT_EQ(ok.ids.size(), 1u);
    EXPECT_EQ(ok.identities.size(), 1u);
    EXPECT_EQ(ok.hierarchy["subtrees"], 0);
}

TEST_F(CollectTest, WindowSelection) {
    std::vector<json> windows = {window("doc", "AXStandardWindow", {button("Focused doc", 10, 10)}),
                                 window("other", "AXStandardWindow", {button("Other doc", 10, 40)}),
                                 window("panel", "AXFloatingWindow", {button("Panel", 10, 70)})};
    const json noFocus = {{"fail", {{"AXFocusedWindow", -25212}, {"AXMainWindow", -25212}}}};
    struct Case {
        const char* name;
        json extra;
        bool focusedWindow;
        std::vector<std::string> want;
    } cases[] = {
        {"focused standard window", {{"focusedWindow", "doc"}}, false, {"Focused doc", "Panel"}},
        {"no focused window", noFocus, false, {"Focused doc", "Other doc", "Panel"}},
        {"focused panel",
         {{"focusedWindow", "panel"}},
         false,
         {"Focused doc", "Other doc", "Panel"}},
        {"focused window only", {{"focusedWindow", "doc"}}, true, {"Focused doc"}},
        {"focused window flag without focus: first standard window",
         noFocus,
         true,
         {"Focused doc"}},
    };
    for (const Case& c : cases) {
        load(world(app(windows, c.extra)));
        DumpOptions o;
        o.focusedWindow = c.focusedWindow;
        EXPECT_EQ(labels(dump(o)), c.want) << c.name;
    }
}

TEST_F(CollectTest, ApplicationWithoutWindows) {
    load(world(app({menuBar(), button("Loose", 10, 40)},
                   {{"attrs", {{"AXMenuBar", {{"element", "bar"}}}}}})));
    EXPECT_EQ(labels(dump()), (std::vector<std::string>{"File", "Loose"}));
    DumpOptions o;
    o.focusedWindow = true;
    EXPECT_EQ(labels(dump(o)), (std::vector<std::string>{"File"}));  // the menu chrome only
}

TEST_F(CollectTest, TextLimit) {
    std::vector<json> texts;
    for (int i = 0; i < 140; ++i)
        texts.push_back(text("T" + std::to_string(i), 10 + (i % 9) * 110, 10 + (i / 9) * 20));
    load(world(app({window("w", "AXStandardWindow", texts)})));
    DumpCollection standard = dump();
    EXPECT_EQ(standard.rows.size(), 120u);
    EXPECT_EQ(standard.incomplete, (std::vector<std::string>{"text-cap"}));
    EXPECT_FALSE(standard.partial);
    DumpOptions more;
    more.textMax = 130;
    DumpCollection wider = dump(more);
    EXPECT_EQ(wider.rows.size(), 130u);
    EXPECT_EQ(wider.rows[0]["index"], 0);
}

// The words come in their fixed order, whichever limit was met first.
TEST_F(CollectTest, IncompleteWordsInOrder) {
    ManualClock clock;
    std::vector<json> children = {
        {{"role", "AXGroup"}, {"frame", {0, 0, 10, 10}}, {"fail", -25204}}};
    for (int i = 0; i < 125; ++i)
        children.push_back(text("T" + std::to_string(i), 10 + (i % 9) * 110, 10 + (i / 9) * 20));
    for (int i = 0; i < 400; ++i)
        children.push_back({{"role", "AXGroup"}, {"frame", {0, 0, 10, 10}}});
    load(world(app({window("w", "AXStandardWindow", children)})), &clock);
    DumpOptions o;
    o.budgetMs = 300;
    // Time moves as the walk polls its stop rule: one millisecond per node.
    o.isCancelled = [&clock] {
        clock.advance(0.001);
        return false;
    };
    DumpCollection c = dump(o);
    EXPECT_EQ(c.incomplete, (std::vector<std::string>{"deadline", "ax-timeout", "text-cap"}));
    EXPECT_TRUE(c.partial);
    EXPECT_LT(c.visited, 400);
}

TEST_F(CollectTest, BrowserPriming) {
    std::vector<json> sparse = {window("w", "AXStandardWindow", {button("Back", 10, 10)})};
    json primable = {{"settable", json::array({"AXEnhancedUserInterface"})},
                     {"attrs", {{"AXEnhancedUserInterface", false}}},
                     {"focusedWindow", "w"}};
    struct Case {
        const char* name;
        const char* bundle;
        std::optional<int64_t> totalMs;
        bool readOnly;
        std::vector<std::string> incomplete;
        bool partial;
        const char* stderrPart;
    } cases[] = {
        {"debounced Chromium: no wait, no re-walk",
         "com.google.Chrome",
         std::nullopt,
         false,
         {"lazy-web"},
         false,
         "enabled AXEnhancedUserInterface on com.google.Chrome (set AXError 0)"},
        {"Gecko with little total left",
         "org.mozilla.firefox",
         500,
         false,
         {"rewalk-skipped", "lazy-web"},
         true,
         "skipping the browser lazy-tree re-walk"},
        {"Gecko re-walked",
         "org.mozilla.firefox",
         std::nullopt,
         false,
         {"lazy-web"},
         false,
         "still sparse (1 controls) — re-walking once"},
        {"read-only never primes", "org.mozilla.firefox", std::nullopt, true, {}, false, ""},
    };
    for (const Case& c : cases) {
        load(world(app(sparse, primable, c.bundle)));
        DumpOptions o;
        o.allowLazyA11y = !c.readOnly;
        o.totalMs = c.totalMs;
        ::testing::internal::CaptureStderr();
        DumpCollection d = dump(o);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.incomplete, c.incomplete) << c.name;
        EXPECT_EQ(d.partial, c.partial) << c.name;
        EXPECT_NE(err.find(c.stderrPart), std::string::npos) << c.name << "\n" << err;
        if (c.readOnly) {
            EXPECT_EQ(err, "") << c.name;
        }
        EXPECT_EQ(labels(d), (std::vector<std::string>{"Back"})) << c.name;
    }
}

TEST_F(CollectTest, ElectronRewalk) {
    std::vector<json> sparse = {window("w", "AXStandardWindow", {button("Only", 10, 10)})};
    struct Case {
        const char* name;
        json extra;
        const char* stderrPart;
    } cases[] = {
        {"switch accepted",
         {{"settable", json::array({"AXManualAccessibility"})}},
         "trel-ax: sparse tree from a windowed app — enabled AXManualAccessibility (Electron lazy "
         "a11y), re-walking"},
        {"switch refused", json::object(), "and AXManualAccessibility set refused (AXError "},
    };
    for (const Case& c : cases) {
        load(world(app(sparse, c.extra)));
        DumpOptions o;
        o.allowLazyA11y = true;
        ::testing::internal::CaptureStderr();
        DumpCollection d = dump(o);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.stderrPart), std::string::npos) << c.name << "\n" << err;
        EXPECT_FALSE(d.partial) << c.name;
        EXPECT_TRUE(d.incomplete.empty()) << c.name;
        EXPECT_EQ(labels(d), (std::vector<std::string>{"Only"})) << c.name;
    }
}

// The budget holds in wall time over the whole call, the reads before the walk included, and a
// walk that could not read its target is never a complete answer, however empty.
TEST_F(CollectTest, BoundedAndPartialWhenTheTargetDoesNotAnswer) {
    const json buttons =
        window("w", "AXStandardWindow", {button("A", 10, 10), button("B", 90, 10)});
    json loop = buttons;
    // A group that names its own window among its children: a cycle in the tree.
    loop["children"].push_back({{"role", "AXGroup"},
                                {"frame", {0, 100, 500, 500}},
                                {"attrs", {{"AXChildren", json::array({{{"element", "w"}}})}}}});
    struct Case {
        const char* name;
        json window;
        json extra;
        bool quitDuring;
        int64_t maxMs;
        int64_t maxVisited;
        std::vector<std::string> incomplete;
        std::vector<std::string> labels;
    } cases[] = {
        {"hung application: the menu chrome and window reads stop at the deadline",
         buttons,
         {{"unresponsive", true}},
         false,
         1000,
         0,
         {"deadline", "ax-timeout"},
         {}},
        // Without windows the application itself is walked, and its last read ends at the
        // deadline with nothing after it to look at the clock.
        {"slow application without windows: the walk's last read is cut at the deadline",
         button("A", 10, 10),
         {{"latencyMs", 80}},
         false,
         900,
         3,
         {"deadline", "ax-timeout"},
         {"A"}},
        {"target quits during the dump",
         buttons,
         json::object(),
         true,
         100,
         8000,
         {"target-quit"},
         {}},
        {"a cycle is walked once", loop, json::object(), false, 100, 6, {}, {"A", "B"}},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        load(world(app({c.window}, c.extra)), &clock);
        ASSERT_EQ(ax::setMessagingTimeout(platform::AXElement::systemWide(), 0.5f),
                  platform::AXError::Success);
        DumpOptions o;
        o.budgetMs = 700;
        o.totalMs = 900;
        int polls = 0;
        o.isCancelled = [&] {
            // The first poll is before the target is chosen.
            if (c.quitDuring && ++polls == 2) {
                EXPECT_EQ(mac_->control({{"op", "world.quit"}, {"pid", PID}})["ok"], true);
            }
            return false;
        };
        DumpCollection d = dump(o);
        EXPECT_EQ(d.refusal, std::nullopt) << c.name;
        EXPECT_LE(d.ms, c.maxMs) << c.name;
        EXPECT_LE(d.visited, c.maxVisited) << c.name;
        EXPECT_EQ(d.incomplete, c.incomplete) << c.name;
        EXPECT_EQ(d.partial, !c.incomplete.empty()) << c.name;
        EXPECT_EQ(labels(d), c.labels) << c.name;
        (void)ax::setMessagingTimeout(platform::AXElement::systemWide(), 0);
    }
}

// The walk's own deadline is counted from when it starts, in whole milliseconds of the total
// left, so it can fall a little after the total's; a read the total cut still makes the answer
// partial.
TEST_F(CollectTest, ReadsCutByTheTotalMakeThePassPartial) {
    ManualClock clock;
    load(world(app({button("A", 10, 10)}, {{"latencyMs", 80}})), &clock);
    ASSERT_EQ(ax::setMessagingTimeout(platform::AXElement::systemWide(), 0.5f),
              platform::AXError::Success);
    DumpOptions o;
    o.totalMs = 500;
    bool first = true;
    o.isCancelled = [&] {
        // Time taken before the walk starts, under a millisecond.
        if (first) clock.advance(0.0005);
        first = false;
        return false;
    };
    DumpCollection d = dump(o);
    EXPECT_EQ(d.incomplete, (std::vector<std::string>{"deadline", "ax-timeout"}));
    EXPECT_TRUE(d.partial);
    (void)ax::setMessagingTimeout(platform::AXElement::systemWide(), 0);
}

// A menu-bar entry gives a row only when it says it is enabled.
TEST_F(CollectTest, MenuBarEntriesNeedAXEnabled) {
    struct Case {
        const char* name;
        json attrs;
        std::vector<std::string> want;
    } cases[] = {
        {"enabled", {{"AXTitle", "File"}, {"AXEnabled", true}}, {"File", "Loose"}},
        {"disabled", {{"AXTitle", "File"}, {"AXEnabled", false}}, {"Loose"}},
        {"no AXEnabled", {{"AXTitle", "File"}}, {"Loose"}},
    };
    for (const Case& c : cases) {
        json bar = menuBar();
        bar["children"][0]["attrs"] = c.attrs;
        load(world(app({bar, button("Loose", 10, 40)},
                       {{"attrs", {{"AXMenuBar", {{"element", "bar"}}}}}})));
        EXPECT_EQ(labels(dump()), c.want) << c.name;
    }
}

// The quick front-application lookup does not leave its short time-out behind: a slow front
// application is still read at the time-out in force before it.
TEST_F(CollectTest, TheFrontApplicationLookupPutsTheTimeoutBack) {
    ManualClock clock;
    load(world(app({window("w", "AXStandardWindow", {button("A", 10, 10)})},
                   {{"front", true}, {"latencyMs", 300}})),
         &clock);
    DumpOptions o;  // no pid: the front application
    DumpCollection d = collectDump(o);
    EXPECT_EQ(d.pid, PID);
    EXPECT_EQ(labels(d), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(d.partial);
}

}  // namespace
}  // namespace trel::dump
