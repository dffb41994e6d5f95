// The walker's node cache: the reuse test as a table of reasons, the rectangle helpers, and the
// cache's reads against the in-process simulated Mac (a reused entry sends no request at all).
#include "dump/walker/node_cache.h"

#include <gtest/gtest.h>

#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "dump/collect/collect.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;
using tests::support::CaseName;

constexpr int32_t PID = 730;
const Rect SCREEN = rectMake(0, 0, 1000, 800);
const Rect SECOND = rectMake(1000, 0, 800, 600);

// ---- The reuse test ----------------------------------------------------------------------------

struct ReasonCase {
    const char* name = "";
    std::optional<Rect> cachedFrame = {};
    bool wasVisible = true;
    bool parentChanged = false;
    bool clipChanged = false;
    std::vector<Rect> dirty = {};
    std::optional<Rect> streamBounds = SCREEN;
    std::optional<Rect> area = {};
    std::optional<Rect> clip = {};
    std::optional<std::vector<Rect>> elsewhere = {};
    std::optional<EyesLiveReason> want = {};
};

const Rect BUTTON = rectMake(100, 100, 60, 24);

const ReasonCase REASON_CASES[] = {
    {.name = "visible, watched, untouched: reused", .cachedFrame = BUTTON},
    {.name = "dirty over the frame: pixels",
     .cachedFrame = BUTTON,
     .dirty = {rectMake(150, 110, 40, 40)},
     .want = EyesLiveReason::pixels},
    {.name = "dirty elsewhere: reused", .cachedFrame = BUTTON, .dirty = {rectMake(500, 500, 9, 9)}},
    {.name = "no stream: noStream",
     .cachedFrame = BUTTON,
     .streamBounds = std::nullopt,
     .want = EyesLiveReason::noStream},
    {.name = "reaches onto a second display: offDisplay",
     .cachedFrame = rectMake(980, 100, 60, 24),
     .elsewhere = std::vector<Rect>{SCREEN, SECOND},
     .want = EyesLiveReason::offDisplay},
    {.name = "overhangs into no display: watched",
     .cachedFrame = rectMake(100, 790, 60, 24),
     .elsewhere = std::vector<Rect>{SCREEN, SECOND}},
    {.name = "without displays any overhang: offDisplay",
     .cachedFrame = rectMake(100, 790, 60, 24),
     .want = EyesLiveReason::offDisplay},
    {.name = "parent changed: parent",
     .cachedFrame = BUTTON,
     .parentChanged = true,
     .want = EyesLiveReason::parent},
    {.name = "off display wins over parent",
     .cachedFrame = rectMake(990, 100, 60, 24),
     .parentChanged = true,
     .want = EyesLiveReason::offDisplay},
    {.name = "hidden, clip watched, dirty outside the clip: reused",
     .cachedFrame = rectMake(100, 100, 100, 400),
     .wasVisible = false,
     .dirty = {rectMake(100, 400, 100, 50)},
     .clip = rectMake(0, 0, 1000, 300)},
    {.name = "hidden, clip watched, dirty inside the clip: pixels",
     .cachedFrame = rectMake(100, 100, 100, 400),
     .wasVisible = false,
     .dirty = {rectMake(100, 200, 100, 50)},
     .clip = rectMake(0, 0, 1000, 300),
     .want = EyesLiveReason::pixels},
    {.name = "hidden, clip changed: viewport",
     .cachedFrame = rectMake(100, 100, 100, 400),
     .wasVisible = false,
     .clipChanged = true,
     .clip = rectMake(0, 0, 1000, 300),
     .want = EyesLiveReason::viewport},
    {.name = "hidden, frame outside the clip: reused",
     .cachedFrame = rectMake(100, 500, 100, 40),
     .wasVisible = false,
     .dirty = {SCREEN},
     .clip = rectMake(0, 0, 1000, 300)},
    {.name = "hidden, null clip: reused",
     .cachedFrame = BUTTON,
     .wasVisible = false,
     .dirty = {SCREEN},
     .clip = nullRect()},
    {.name = "hidden, clip not watched, frame off display: offDisplay",
     .cachedFrame = rectMake(1100, 100, 60, 24),
     .wasVisible = false,
     .clip = rectMake(900, 0, 400, 400),
     .want = EyesLiveReason::offDisplay},
    {.name = "hidden without clip, clip changed: viewport",
     .cachedFrame = BUTTON,
     .wasVisible = false,
     .clipChanged = true,
     .want = EyesLiveReason::viewport},
    {.name = "hidden without clip, repainted: reused",
     .cachedFrame = BUTTON,
     .wasVisible = false,
     .dirty = {SCREEN}},
    {.name = "zero-width frame is frameless: reused when nothing is dirty",
     .cachedFrame = rectMake(100, 100, 0, 24)},
    {.name = "frameless, parent changed: parent",
     .parentChanged = true,
     .clipChanged = true,
     .streamBounds = std::nullopt,
     .want = EyesLiveReason::parent},
    {.name = "frameless, clip changed: viewport",
     .clipChanged = true,
     .streamBounds = std::nullopt,
     .want = EyesLiveReason::viewport},
    {.name = "frameless without stream: noStream",
     .streamBounds = std::nullopt,
     .want = EyesLiveReason::noStream},
    {.name = "frameless without area, nothing dirty: reused"},
    {.name = "frameless without area, any dirty: frameless",
     .dirty = {rectMake(900, 700, 5, 5)},
     .want = EyesLiveReason::frameless},
    {.name = "frameless, empty area: reused", .dirty = {SCREEN}, .area = rectMake(10, 10, 0, 10)},
    {.name = "frameless, null area: reused", .dirty = {SCREEN}, .area = nullRect()},
    {.name = "frameless, area on another display: offDisplay",
     .area = rectMake(990, 10, 50, 50),
     .elsewhere = std::vector<Rect>{SCREEN, SECOND},
     .want = EyesLiveReason::offDisplay},
    {.name = "frameless, dirty over the area: frameless",
     .dirty = {rectMake(20, 20, 5, 5)},
     .area = rectMake(10, 10, 50, 50),
     .want = EyesLiveReason::frameless},
    {.name = "frameless, dirty beside the area: reused",
     .dirty = {rectMake(200, 200, 5, 5)},
     .area = rectMake(10, 10, 50, 50)},
};

class EyesLiveReasonTable : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(EyesLiveReasonTable, FirstMatchWins) {
    const ReasonCase& c = GetParam();
    std::optional<EyesLiveReason> got =
        eyesLiveReason(c.cachedFrame, c.wasVisible, c.parentChanged, c.clipChanged, c.dirty,
                       c.streamBounds, c.area, c.clip, c.elsewhere);
    EXPECT_EQ(got, c.want) << (got ? rawValue(*got) : "reuse");
}

INSTANTIATE_TEST_SUITE_P(Cases, EyesLiveReasonTable, ::testing::ValuesIn(REASON_CASES), CaseName());

TEST(EyesLiveReason, RawValuesRoundTripAndCaseCounts) {
    for (EyesLiveReason r : EYES_LIVE_REASONS) EXPECT_EQ(eyesLiveReasonFromRaw(rawValue(r)), r);
    EXPECT_EQ(rawValue(EyesLiveReason::offDisplay), "offDisplay");
    EXPECT_EQ(rawValue(EyesLiveReason::noStream), "noStream");
    EXPECT_EQ(eyesLiveReasonFromRaw("offdisplay"), std::nullopt);
    EXPECT_EQ(eyesLiveReasonFromRaw("Walk"), std::nullopt);
    EXPECT_EQ(eyesLiveReasonFromRaw(""), std::nullopt);
}

TEST(EyesCoverage, OverlapsCountTwiceThenCap) {
    const Rect viewport = rectMake(0, 0, 100, 100);
    const Rect sixty = rectMake(0, 0, 60, 100);
    EXPECT_DOUBLE_EQ(eyesCoverage({sixty}, viewport), 0.6);
    EXPECT_DOUBLE_EQ(eyesCoverage({sixty, sixty}, viewport), 1.0);
    EXPECT_DOUBLE_EQ(eyesCoverage({rectMake(50, 50, 100, 100)}, viewport), 0.25);
    EXPECT_DOUBLE_EQ(eyesCoverage({sixty}, rectMake(0, 0, 0, 100)), 0.0);
    EXPECT_DOUBLE_EQ(eyesCoverage({}, viewport), 0.0);
}

TEST(EyesViewportRepainted, Cases) {
    const Rect clip = rectMake(0, 0, 100, 100);
    EXPECT_TRUE(eyesViewportRepainted({}, rectMake(2000, 0, 100, 100), SCREEN))
        << "a viewport off the captured display counts as repainted";
    EXPECT_FALSE(eyesViewportRepainted({}, rectMake(0, 0, 0, 100), std::nullopt));
    EXPECT_TRUE(eyesViewportRepainted({rectMake(0, 0, 30, 100)}, clip, SCREEN));
    EXPECT_FALSE(eyesViewportRepainted({rectMake(0, 0, 29, 100)}, clip, SCREEN));
    EXPECT_TRUE(eyesViewportRepainted({rectMake(0, 0, 30, 100)}, clip, std::nullopt));
    // Only the part on the captured display is measured.
    EXPECT_TRUE(
        eyesViewportRepainted({rectMake(980, 0, 20, 100)}, rectMake(950, 0, 100, 100), SCREEN));
}

TEST(EyesWatched, Cases) {
    EXPECT_TRUE(eyesWatched(BUTTON, SCREEN, std::nullopt));
    EXPECT_FALSE(eyesWatched(rectMake(990, 0, 20, 20), SCREEN, std::nullopt));
    EXPECT_TRUE(eyesWatched(rectMake(990, 790, 20, 20), SCREEN, std::vector<Rect>{SCREEN}));
    EXPECT_FALSE(eyesWatched(rectMake(990, 0, 20, 20), SCREEN, std::vector<Rect>{SCREEN, SECOND}));
    EXPECT_FALSE(eyesWatched(rectMake(1100, 0, 20, 20), SCREEN, std::vector<Rect>{}));
}

TEST(EyesSameChildren, OrderAndLengthCount) {
    const AXElement a(1, 1), b(1, 2);
    EXPECT_TRUE(eyesSameChildren({a, b}, {a, b}));
    EXPECT_FALSE(eyesSameChildren({a, b}, {b, a}));
    EXPECT_FALSE(eyesSameChildren({a}, {a, b}));
    EXPECT_TRUE(eyesSameChildren({}, {}));
}

// ---- The cache against a simulated application -------------------------------------------------

json button(const std::string& id, const std::string& title, double x, double y) {
    return {{"id", id},
            {"role", "AXButton"},
            {"frame", {x, y, 60, 24}},
            {"attrs", {{"AXTitle", title}, {"AXEnabled", true}}},
            {"actions", json::array({"AXPress"})}};
}

json world() {
    json win = {{"id", "win"},
                {"role", "AXWindow"},
                {"subrole", "AXStandardWindow"},
                {"frame", {0, 0, 1000, 800}},
                {"children", json::array({button("ok", "OK", 100, 100),
                                          button("cancel", "Cancel", 200, 100)})}};
    return {{"permissions", {{"accessibility", true}}},
            {"displays", json::array({{{"id", 1}, {"bounds", {0, 0, 1000, 800}}}})},
            {"apps", json::array({{{"pid", PID},
                                   {"bundleId", "com.example.cached"},
                                   {"name", "Cached"},
                                   {"children", json::array({win})}}})}};
}

class NodeCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto m = InProcessMac::fromJSON(world().dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::axErrorStreak = 0;
    }
    AXElement el(const std::string& name) {
        return mac_->withWorld([&](sim::World& w) { return *w.elementNamed(name); });
    }
    void set(const std::string& name, const json& attrs) {
        json r = mac_->control({{"op", "world.set"}, {"element", name}, {"attrs", attrs}});
        ASSERT_EQ(r["ok"], true) << r;
    }
    // An incremental walk over the one display.
    void beginIncremental(std::vector<Rect> dirty = {},
                          std::unordered_set<EyesNodeCache::Key> nodes = {},
                          std::unordered_set<EyesNodeCache::Key> subtrees = {}) {
        cache_.begin(false, std::move(dirty), SCREEN, std::vector<Rect>{SCREEN}, std::move(nodes),
                     std::move(subtrees));
    }
    // A context whose parent was reused and whose clip did not change.
    static WalkCtx quiet() {
        WalkCtx ctx;
        ctx.parentChanged = false;
        ctx.clipChanged = false;
        return ctx;
    }
    // Reads the elements through one cold incremental walk and marks them visible, as the walker
    // would.
    void prime(const std::vector<std::string>& names) {
        beginIncremental();
        for (const std::string& name : names) {
            EyesNodeRead r = cache_.read(el(name), quiet());
            ASSERT_TRUE(r.entry);
            r.entry->visible = true;
        }
        cache_.finish();
    }
    int64_t why(EyesLiveReason r) const {
        auto it = cache_.why().find(r);
        return it == cache_.why().end() ? 0 : it->second;
    }

    std::unique_ptr<InProcessMac> mac_;
    EyesNodeCache cache_;
};

TEST_F(NodeCacheTest, NewCacheReadsEverythingLive) {
    EyesNodeRead r = cache_.read(el("ok"), quiet());
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.node->title, "OK");
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.forceChildren);
    EXPECT_EQ(why(EyesLiveReason::walk), 1);
    EXPECT_EQ(cache_.liveReads(), 1);
}

TEST_F(NodeCacheTest, ColdIncrementalWalkIsUncached) {
    beginIncremental();
    EyesNodeRead r = cache_.read(el("ok"), quiet());
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.forceChildren);
    ASSERT_TRUE(r.entry);
    EXPECT_FALSE(r.entry->visible);
    EXPECT_EQ(why(EyesLiveReason::uncached), 1);
    ASSERT_TRUE(r.entry->frame);
    EXPECT_TRUE(sameRect(*r.entry->frame, BUTTON));
}

TEST_F(NodeCacheTest, UntouchedVisibleEntryIsReusedWithoutARequest) {
    prime({"ok"});
    set("ok", {{"AXTitle", "Changed"}});
    beginIncremental();
    const uint64_t before = mac_->exchanges();
    EyesNodeRead r = cache_.read(el("ok"), quiet());
    EXPECT_EQ(mac_->exchanges(), before) << "a reused entry sends no request";
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.node->title, "OK");
    EXPECT_FALSE(r.changed);
    EXPECT_FALSE(r.forceChildren);
    EXPECT_EQ(cache_.reused(), 1);
    EXPECT_EQ(cache_.liveReads(), 0);
}

TEST_F(NodeCacheTest, RepaintedEntryIsReadLive) {
    prime({"ok"});
    set("ok", {{"AXTitle", "Changed"}});
    beginIncremental({rectMake(110, 110, 5, 5)});
    EyesNodeRead r = cache_.read(el("ok"), quiet());
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.node->title, "Changed");
    EXPECT_FALSE(r.changed) << "same frame and children";
    EXPECT_EQ(why(EyesLiveReason::pixels), 1);
    EXPECT_TRUE(r.entry->visible) << "visibility is the walker's to change";
}

TEST_F(NodeCacheTest, MovedEntryReportsAChange) {
    prime({"ok"});
    set("ok", {{"AXPosition", {{"point", {120, 100}}}}});
    beginIncremental({SCREEN});
    EyesNodeRead r = cache_.read(el("ok"), quiet());
    EXPECT_TRUE(r.changed);
    ASSERT_TRUE(r.entry->frame);
    EXPECT_EQ(r.entry->frame->origin.x, 120);
}

TEST_F(NodeCacheTest, EntryOnTwoDisplaysIsAlwaysLive) {
    set("ok", {{"AXPosition", {{"point", {980, 100}}}}});
    prime({"ok"});
    for (int walk = 0; walk < 2; ++walk) {
        cache_.begin(false, {}, SCREEN, std::vector<Rect>{SCREEN, SECOND}, {}, {});
        (void)cache_.read(el("ok"), quiet());
        EXPECT_EQ(why(EyesLiveReason::offDisplay), 1) << walk;
        cache_.finish();
    }
}

TEST_F(NodeCacheTest, NotifiedElementForgetsItsFactsButNotItsChildren) {
    prime({"ok"});
    auto entryOf = [&] {
        beginIncremental();
        return cache_.read(el("ok"), quiet()).entry;
    };
    std::shared_ptr<EyesNodeEntry> entry = entryOf();
    EXPECT_EQ(entry->actions(el("ok")), std::vector<std::string>{"AXPress"});
    (void)entry->staticFacts(el("ok"));
    (void)entry->label();
    ASSERT_TRUE(entry->actionsCache && entry->factsCache && entry->labelCache);
    cache_.finish();

    beginIncremental({}, {el("ok")});
    EyesNodeRead r = cache_.read(el("ok"), quiet());
    EXPECT_EQ(why(EyesLiveReason::notified), 1);
    EXPECT_FALSE(r.forceChildren);
    EXPECT_EQ(r.entry, entry) << "the entry is updated in place";
    EXPECT_FALSE(entry->actionsCache);
    EXPECT_FALSE(entry->factsCache);
    EXPECT_FALSE(entry->labelCache);
}

TEST_F(NodeCacheTest, LiveReadKeepsFactsUnlessTheRoleChanged) {
    prime({"ok"});
    beginIncremental();
    std::shared_ptr<EyesNodeEntry> entry = cache_.read(el("ok"), quiet()).entry;
    (void)entry->actions(el("ok"));
    cache_.finish();

    beginIncremental({SCREEN});
    (void)cache_.read(el("ok"), quiet());
    EXPECT_TRUE(entry->actionsCache) << "a repaint alone keeps the action names";
    EXPECT_FALSE(entry->labelCache);
    cache_.finish();

    set("ok", {{"AXRole", "AXLink"}});
    beginIncremental({SCREEN});
    (void)cache_.read(el("ok"), quiet());
    EXPECT_FALSE(entry->actionsCache) << "a new role forgets the action names";
}

TEST_F(NodeCacheTest, SubtreeRequestForcesTheDescendants) {
    prime({"win", "ok"});
    beginIncremental({}, {}, {el("win")});
    EyesNodeRead parent = cache_.read(el("win"), quiet());
    EXPECT_TRUE(parent.forceChildren);
    WalkCtx child = quiet();
    child.forceLive = parent.forceChildren;
    EyesNodeRead r = cache_.read(el("ok"), child);
    EXPECT_TRUE(r.forceChildren);
    EXPECT_EQ(why(EyesLiveReason::subtree), 2);
}

TEST_F(NodeCacheTest, ChangedParentMakesCachedChildrenLive) {
    prime({"ok"});
    beginIncremental();
    WalkCtx ctx = quiet();
    ctx.parentChanged = true;
    (void)cache_.read(el("ok"), ctx);
    EXPECT_EQ(why(EyesLiveReason::parent), 1);
}

TEST_F(NodeCacheTest, FinishForgetsWhatTheWalkDidNotReach) {
    beginIncremental();
    (void)cache_.read(el("ok"), quiet());
    (void)cache_.read(el("cancel"), quiet());
    cache_.finish();
    EXPECT_EQ(cache_.count(), 2u);
    beginIncremental();
    (void)cache_.read(el("ok"), quiet());
    cache_.finish();
    EXPECT_TRUE(cache_.contains(el("ok")));
    EXPECT_FALSE(cache_.contains(el("cancel")));
    EXPECT_EQ(cache_.roleOf(el("ok")), "AXButton");
    EXPECT_EQ(cache_.roleOf(el("cancel")), std::nullopt);
}

TEST_F(NodeCacheTest, GoneElementLosesItsEntry) {
    prime({"ok"});
    const AXElement ok = el("ok");
    ASSERT_EQ(mac_->control({{"op", "world.quit"}, {"pid", PID}})["ok"], true);
    beginIncremental({SCREEN});
    EyesNodeRead r = cache_.read(ok, quiet());
    EXPECT_FALSE(r.node);
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.entry);
    EXPECT_FALSE(cache_.contains(ok));
}

TEST_F(NodeCacheTest, LiveWalkStartsOverAndRestartLiveForcesWalk) {
    prime({"ok"});
    cache_.begin(true, {}, SCREEN, std::nullopt, {}, {});
    EXPECT_TRUE(cache_.isEmpty());
    cache_.finish();

    prime({"ok"});
    beginIncremental();
    cache_.restartLive();
    EyesNodeRead r = cache_.read(el("ok"), quiet());
    EXPECT_EQ(why(EyesLiveReason::walk), 1);
    EXPECT_TRUE(r.forceChildren);
    EXPECT_EQ(cache_.liveReads() + cache_.reused(), 1);
}

TEST_F(NodeCacheTest, FailedActionNamesAreRetried) {
    json w = world();
    w["apps"][0]["children"][0]["children"][0]["failCalls"] = {
        {"copyActionNames", {{"code", -25204}, {"times", 1}}}};
    mac_.reset();
    auto m = InProcessMac::fromJSON(w.dump());
    ASSERT_TRUE(m.ok()) << m.error().describe();
    mac_ = std::move(*m);
    beginIncremental();
    std::shared_ptr<EyesNodeEntry> entry = cache_.read(el("ok"), quiet()).entry;
    EXPECT_TRUE(entry->actions(el("ok")).empty());
    EXPECT_FALSE(entry->actionsCache);
    EXPECT_EQ(entry->actions(el("ok")), std::vector<std::string>{"AXPress"});
    const uint64_t before = mac_->exchanges();
    EXPECT_EQ(entry->actions(el("ok")), std::vector<std::string>{"AXPress"});
    EXPECT_EQ(mac_->exchanges(), before);
}

TEST_F(NodeCacheTest, ViewportChangedRule) {
    beginIncremental({rectMake(0, 0, 1000, 300)});
    EyesNodeRead unchanged;
    unchanged.changed = false;
    EXPECT_TRUE(cache_.viewportChanged(unchanged, std::nullopt));
    EXPECT_TRUE(cache_.viewportChanged(unchanged, nullRect()));
    EXPECT_TRUE(cache_.viewportChanged(unchanged, rectMake(0, 0, 1000, 500)));
    EXPECT_FALSE(cache_.viewportChanged(unchanged, rectMake(0, 400, 1000, 400)));
    EyesNodeRead changed;
    EXPECT_TRUE(cache_.viewportChanged(changed, rectMake(0, 400, 1000, 400)));
}

// Two dumps through one cache, as the eyes stream makes them: the second reuses what was not
// repainted and reads the repainted button live.
TEST_F(NodeCacheTest, SecondDumpReusesWhatWasNotRepainted) {
    DumpOptions o;
    o.targetPid = PID;
    o.cache = &cache_;
    cache_.begin(true, {}, SCREEN, std::vector<Rect>{SCREEN}, {}, {});
    DumpCollection first = collectDump(o);
    cache_.finish();
    ASSERT_EQ(first.rows.size(), 2u);
    const int64_t firstLive = cache_.liveReads();
    EXPECT_EQ(cache_.reused(), 0);

    set("cancel", {{"AXTitle", "Stop"}});
    beginIncremental({rectMake(210, 105, 5, 5)});
    DumpCollection second = collectDump(o);
    cache_.finish();
    ASSERT_EQ(second.rows.size(), 2u);
    EXPECT_EQ(second.rows[1]["label"], "Stop");
    EXPECT_EQ(why(EyesLiveReason::pixels), 1) << "the button under the repaint";
    EXPECT_EQ(why(EyesLiveReason::parent), 1) << "the window: no parent read stands behind it";
    EXPECT_GT(cache_.reused(), 0);
    EXPECT_LT(cache_.liveReads(), firstLive);
    EXPECT_EQ(first.ids, second.ids);
}

}  // namespace
}  // namespace trel::dump
