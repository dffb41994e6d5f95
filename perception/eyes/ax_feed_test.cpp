// The accessibility feed against the in-process simulated Mac, on its own thread and in real time:
// the first walk, notification walks with their notes, the drop and overflow rules, undecided
// windows, observers that cannot be made or registered, the front application pinned or changing
// during a walk, lost trust, display follow, the cache check, and a secure field's secrecy in
// every line.
#include "perception/eyes/ax_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"

namespace trel::perception {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;

constexpr int32_t PID = 710, OTHER = 720;
const std::string SECRET = "hunter2-secret", NAMED_SECRET = "swordfish-value";

json leaf(const std::string& id, double x, double y, const std::string& value) {
    return {{"id", id},
            {"role", "AXTextField"},
            {"frame", {x, y, 120, 22}},
            {"attrs", {{"AXValue", value}, {"AXEnabled", true}}},
            {"settable", json::array({"AXValue"})}};
}

json editorWindow(json extra = json::object()) {
    json secure = {{"id", "pw"},
                   {"role", "AXTextField"},
                   {"subrole", "AXSecureTextField"},
                   {"frame", {10, 300, 120, 22}},
                   {"attrs", {{"AXValue", SECRET}, {"AXEnabled", true}}}};
    json named = {
        {"id", "named"},
        {"role", "AXTextField"},
        {"frame", {10, 340, 120, 22}},
        {"attrs", {{"AXValue", NAMED_SECRET}, {"AXTitle", "Password"}, {"AXEnabled", true}}}};
    json w = {
        {"id", "win"},
        {"role", "AXWindow"},
        {"subrole", "AXStandardWindow"},
        {"frame", {0, 0, 800, 600}},
        {"attrs", {{"AXTitle", "Doc"}}},
        {"children", json::array({leaf("a", 10, 40, "alpha"),
                                  leaf("b", 10, 80, "beta"),
                                  secure,
                                  named,
                                  {{"id", "group"},
                                   {"role", "AXGroup"},
                                   {"frame", {200, 40, 300, 300}},
                                   {"children", json::array({leaf("c", 210, 60, "gamma")})}}})}};
    for (const auto& [k, v] : extra.items()) w[k] = v;
    return w;
}

json world(json appExtra = json::object(), json windowExtra = json::object()) {
    json editor = {{"pid", PID},
                   {"bundleId", "com.example.editor"},
                   {"name", "Editor"},
                   {"front", true},
                   {"children", json::array({editorWindow(windowExtra)})}};
    for (const auto& [k, v] : appExtra.items()) editor[k] = v;
    json other = {
        {"pid", OTHER},
        {"bundleId", "com.example.other"},
        {"name", "Other"},
        {"children", json::array({{{"id", "owin"},
                                   {"role", "AXWindow"},
                                   {"subrole", "AXStandardWindow"},
                                   {"frame", {1600, 100, 400, 300}},
                                   {"children", json::array({leaf("o1", 1610, 140, "other")})}}})}};
    return {{"permissions", {{"accessibility", true}, {"screen", true}}},
            {"displays", json::array({{{"id", 1}, {"bounds", {0, 0, 1512, 982}}, {"main", true}},
                                      {{"id", 2}, {"bounds", {1512, 0, 1920, 1080}}}})},
            {"apps", json::array({editor, other})}};
}

class Feed : public ::testing::Test {
  protected:
    void SetUp() override { ax::axErrorStreak = 0; }

    void boot(const json& w, bool start = true) {
        auto made = InProcessMac::fromJSON(w.dump());
        ASSERT_TRUE(made) << made.error().message;
        mac_ = std::move(*made);
        emitter_ = std::make_unique<EyesEmitter>([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_);
            lines_.push_back(json::parse(line));
            cv_.notify_all();
        });
        shared_ = std::make_unique<EyesShared>(std::set<pid_t>{});
        feed_ = std::make_unique<EyesAXFeed>(*emitter_, *shared_);
        feed_->exitProcess = [this](int32_t code) {
            std::lock_guard<std::mutex> lock(m_);
            exitCode_ = code;
        };
        feed_->onDisplayChange = [this](uint32_t id) {
            std::lock_guard<std::mutex> lock(m_);
            followed_.push_back(id);
        };
        feed_->setStream(1, Rect{{0, 0}, {1512, 982}});
        if (start) feed_->start();
    }

    void TearDown() override {
        if (feed_ && feed_->loop) {
            auto loop = feed_->loop;
            loop->sync([this] { feed_.reset(); });
        }
        feed_.reset();
        mac_.reset();
    }

    // Pumps the main run loop (activation observers) until `pred` holds or 5 s pass.
    template <class P>
    bool waitFor(P pred, double seconds = 5.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (pred()) return true;
            }
            platform::RunLoop::main().runFor(0.01);
        }
        std::lock_guard<std::mutex> lock(m_);
        return pred();
    }

    std::vector<json> linesOf(const std::string& kind) {
        std::vector<json> out;
        for (const auto& l : lines_)
            if (l["kind"] == kind) out.push_back(l);
        return out;
    }
    // "ax-diff" lines carrying rows (not the pending notices).
    std::vector<json> diffs() {
        std::vector<json> out;
        for (const auto& l : linesOf("ax-diff"))
            if (!l.contains("pending")) out.push_back(l);
        return out;
    }
    size_t diffCount() { return diffs().size(); }
    bool hasDiffs(size_t n) { return diffCount() >= n; }

    void control(const json& op) {
        json a = mac_->control(op);
        ASSERT_EQ(a["ok"], true) << a.dump();
    }

    void onFeed(const std::function<void()>& f) { feed_->loop->sync(f); }

    std::unique_ptr<InProcessMac> mac_;
    std::unique_ptr<EyesEmitter> emitter_;
    std::unique_ptr<EyesShared> shared_;
    std::unique_ptr<EyesAXFeed> feed_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<json> lines_;
    std::optional<int32_t> exitCode_;
    std::vector<uint32_t> followed_;
};

const json* rowWithValue(const json& diff, const std::string& value) {
    for (const char* key : {"rows", "added", "changed"})
        if (diff.contains(key))
            for (const auto& r : diff[key])
                if (r.value("label", json()) == value) return &r;
    return nullptr;
}

TEST_F(Feed, TheFirstWalkIsAFullLiveFrontWalkThatRegistersTheObserver) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    std::lock_guard<std::mutex> lock(m_);
    auto fronts = linesOf("front");
    ASSERT_EQ(fronts.size(), 1u);
    EXPECT_EQ(fronts[0]["pid"], PID);
    EXPECT_EQ(fronts[0]["app"], "Editor");
    EXPECT_EQ(fronts[0]["bundleId"], "com.example.editor");
    auto pending = linesOf("ax-diff")[0];
    EXPECT_EQ(pending["pending"], true);
    EXPECT_EQ(pending["trigger"], "front");
    json d = diffs()[0];
    EXPECT_EQ(d["trigger"], "front");
    EXPECT_EQ(d["mode"], "live");
    EXPECT_EQ(d["full"], true);
    EXPECT_EQ(d["observed"], 19);
    EXPECT_EQ(d["window"], "Doc");
    EXPECT_EQ(d["url"], "");
    EXPECT_EQ(d["rowCount"], d["rows"].size());
    EXPECT_NE(rowWithValue(d, "alpha"), nullptr) << d["rows"].dump();
    for (const char* key :
         {"pid",           "app",        "window",    "url",      "full",         "partial",
          "visited",       "incomplete", "omitted",   "rowCount", "ms",           "diffMs",
          "trigger",       "mode",       "liveReads", "reused",   "notified",     "dirtyRects",
          "walkStartedAt", "observed",   "liveWhy",   "notes",    "droppedNotes", "rows"})
        EXPECT_TRUE(d.contains(key)) << key;
    EXPECT_EQ(d.size(), 24u + 4u);  // the payload and the envelope
    EXPECT_EQ(shared_->frontPid(), PID);
}

TEST_F(Feed, AValueChangeWalksIncrementallyAndReportsTheChangedRow) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    control({{"op", "world.set"}, {"element", "b"}, {"attrs", {{"AXValue", "BETA"}}}});
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    json d = diffs()[1];
    EXPECT_EQ(d["trigger"], "notify");
    EXPECT_EQ(d["mode"], "incremental");
    EXPECT_EQ(d["full"], false);
    EXPECT_EQ(d["notified"], 1);
    EXPECT_EQ(d["notes"], json({{"value", 1}}));
    ASSERT_EQ(d["changed"].size(), 1u);
    EXPECT_EQ(d["changed"][0]["label"], "BETA");
    EXPECT_TRUE(d["added"].empty());
    EXPECT_TRUE(d["removed"].empty());
    EXPECT_GT(d["reused"].get<int64_t>(), 0);
    // One pending notice from the observer callback, none from the walk itself.
    auto all = linesOf("ax-diff");
    int notices = 0;
    for (const auto& l : all)
        if (l.contains("pending") && l["trigger"] == "notify") ++notices;
    EXPECT_EQ(notices, 1);
}

TEST_F(Feed, RefreshWalksOnDemandAndAFullRefreshIsLiveAndFull) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    feed_->requestRefresh(false);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    feed_->requestRefresh(true);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(3); }));
    std::lock_guard<std::mutex> lock(m_);
    auto d = diffs();
    EXPECT_EQ(d[1]["trigger"], "refresh");
    EXPECT_EQ(d[1]["mode"], "incremental");
    EXPECT_EQ(d[1]["full"], false);
    EXPECT_EQ(d[2]["trigger"], "full");
    EXPECT_EQ(d[2]["mode"], "live");
    EXPECT_EQ(d[2]["full"], true);
}

TEST_F(Feed, AnOnDemandWalkTenSecondsAfterTheLastLiveOneIsLiveANotifyWalkIsNot) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    onFeed([&] { feed_->lastLiveAt = platform::clock().now() - 30; });
    control({{"op", "world.set"}, {"element", "b"}, {"attrs", {{"AXValue", "x"}}}});
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    feed_->requestRefresh(false);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(3); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[1]["mode"], "incremental");
    EXPECT_EQ(diffs()[2]["mode"], "live");
}

TEST_F(Feed, ADestroyedUnknownElementIsDroppedAndCounted) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    size_t before = 0;
    onFeed([&] {
        before = lines_.size();
        feed_->noted(platform::AXElement(PID, 987654), "AXUIElementDestroyed");
        EXPECT_EQ(feed_->droppedNotes, 1);
        EXPECT_TRUE(feed_->notes.empty());
        EXPECT_LT(feed_->schedule.notifyFirst, 0);
    });
    {
        std::lock_guard<std::mutex> lock(m_);
        EXPECT_EQ(lines_.size(), before);
    }
    feed_->requestRefresh(false);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[1]["droppedNotes"], 1);
}

TEST_F(Feed, TheNoteAfterTheCapacitySetsOverflowAndMakesTheWalkLive) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    onFeed([&] {
        const platform::AXElement app = platform::AXElement::application(PID);
        (void)app;
        auto a = mac_->control({{"op", "world.element"}, {"element", "a"}});
        platform::AXElement leafA(PID, a["ref"][1].get<uint64_t>());
        for (size_t i = 0; i < feed_->maxNotes + 1; ++i) feed_->noted(leafA, "AXTitleChanged");
        EXPECT_EQ(feed_->notes.size(), feed_->maxNotes);
        EXPECT_TRUE(feed_->notesOverflow);
        EXPECT_EQ(feed_->noteKinds["title"], 513);
    });
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[1]["mode"], "live");
    EXPECT_EQ(diffs()[1]["notes"]["title"], 513);
}

TEST_F(Feed, AnUndecidedWindowIsClassifiedAtTheNextWalk) {
    json w = world();
    w["apps"][0]["children"].push_back({{"id", "pop"},
                                        {"role", "AXWindow"},
                                        {"subrole", "AXUnknown"},
                                        {"frame", {50, 50, 100, 100}}});
    boot(w);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    onFeed([&] {
        auto p = mac_->control({{"op", "world.element"}, {"element", "pop"}});
        platform::AXElement pop(PID, p["ref"][1].get<uint64_t>());
        feed_->noted(pop, "AXWindowCreated");
        EXPECT_EQ(feed_->undecidedWindows.size(), 1u);
        EXPECT_TRUE(feed_->noteKinds.empty());
    });
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[1]["notes"], json({{"popup", 1}}));
    EXPECT_EQ(diffs()[1]["mode"], "live");  // a window created invalidates everything
}

TEST_F(Feed, AnObserverThatCannotBeMadeLeavesTheApplicationWalkedOnDemand) {
    boot(world({{"failCalls", {{"AXObserverCreate", -25200}}}}));
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    {
        std::lock_guard<std::mutex> lock(m_);
        EXPECT_EQ(diffs()[0]["observed"], 0);
    }
    feed_->requestRefresh(false);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
}

TEST_F(Feed, ARegistrationRefusedForOneNameIsNotCounted) {
    boot(world({{"fail", {{"AXLayoutChanged", -25207}, {"AXRowCountChanged", -25207}}}}));
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[0]["observed"], 17);
}

TEST_F(Feed, LostTrustEndsTheProcessWithStatusTwo) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    control({{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}});
    feed_->requestRefresh(false);
    ASSERT_TRUE(waitFor([&] { return exitCode_.has_value(); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(*exitCode_, 2);
    auto errors = linesOf("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], "accessibility-lost");
    EXPECT_EQ(errors[0]["reason"], "accessibility-lost");
    EXPECT_EQ(errors[0]["ready"], false);
}

TEST_F(Feed, AFrontChangeDuringAWalkGivesNoRowsAndAFrontWalkAtOnce) {
    // A slow application: its walk takes far longer than the test needs to change the front
    // application once the walk's notice is out.
    boot(world({{"latencyMs", 40}}));
    ASSERT_TRUE(waitFor([&] { return !linesOf("ax-diff").empty(); }));
    control({{"op", "world.front"}, {"pid", OTHER}});
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }, 15));
    std::lock_guard<std::mutex> lock(m_);
    auto d = diffs();
    EXPECT_EQ(d[0]["pid"], OTHER);
    EXPECT_EQ(d[0]["trigger"], "front");
    EXPECT_EQ(d[0]["full"], true);
    for (const auto& line : d) EXPECT_NE(line["pid"], PID) << line.dump();
    auto fronts = linesOf("front");
    ASSERT_EQ(fronts.size(), 2u);
    EXPECT_EQ(fronts[1]["pid"], OTHER);
    // The interrupted walk's notice, then the new walk's.
    auto all = linesOf("ax-diff");
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0]["pid"], PID);
    EXPECT_EQ(all[0]["pending"], true);
    EXPECT_EQ(all[1]["pid"], OTHER);
    EXPECT_EQ(all[1]["pending"], true);
}

TEST_F(Feed, AnotherApplicationsActivationEmitsFrontOnceAndWalksIt) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    control({{"op", "world.front"}, {"pid", OTHER}});
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    auto fronts = linesOf("front");
    ASSERT_EQ(fronts.size(), 2u);
    EXPECT_EQ(fronts[1]["pid"], OTHER);
    EXPECT_EQ(diffs()[1]["pid"], OTHER);
    EXPECT_EQ(diffs()[1]["full"], true);
    EXPECT_EQ(shared_->frontPid(), OTHER);
}

TEST_F(Feed, APinnedApplicationKeepsBeingWalkedAndOthersActivationsAreIgnored) {
    boot(world(), false);
    feed_->pinnedPid = PID;
    feed_->start();
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    control({{"op", "world.front"}, {"pid", OTHER}});
    control({{"op", "world.set"}, {"element", "b"}, {"attrs", {{"AXValue", "pinned"}}}});
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(linesOf("front").size(), 1u);
    EXPECT_EQ(diffs()[1]["pid"], PID);
    EXPECT_EQ(diffs()[1]["trigger"], "notify");
}

TEST_F(Feed, AFrontWindowOnAnotherDisplayMovesTheStream) {
    boot(world({}, {{"frame", {1600, 100, 600, 400}}}));
    ASSERT_TRUE(waitFor([&] { return !followed_.empty(); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(followed_, (std::vector<uint32_t>{2}));
}

TEST_F(Feed, WithoutAStreamDisplayTheStreamIsNeverMoved) {
    boot(world({}, {{"frame", {1600, 100, 600, 400}}}), false);
    feed_->setStream(0, std::nullopt);
    feed_->start();
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    feed_->requestRefresh(false);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_TRUE(followed_.empty());
}

TEST_F(Feed, TheCaretFocusIsRecordedForTheFrameSide) {
    boot(world({{"focused", "a"}}));
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    auto caret = shared_->frontCaretRect();
    ASSERT_TRUE(caret.has_value());
    EXPECT_EQ(caret->origin.x, 10);
    EXPECT_EQ(caret->size.width, 120);
}

TEST_F(Feed, ACacheCheckFollowsEachIncrementalWalk) {
    boot(world(), false);
    feed_->verifyCache = true;
    feed_->start();
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    control({{"op", "world.set"}, {"element", "c"}, {"attrs", {{"AXValue", "GAMMA"}}}});
    ASSERT_TRUE(waitFor([&] { return !linesOf("cache-check").empty(); }));
    std::lock_guard<std::mutex> lock(m_);
    auto checks = linesOf("cache-check");
    ASSERT_EQ(checks.size(), 1u);  // none after the live first walk
    EXPECT_EQ(checks[0]["pid"], PID);
    EXPECT_EQ(checks[0]["rows"], checks[0]["liveRows"]);
    EXPECT_EQ(checks[0]["mismatch"], 0);
    EXPECT_EQ(checks[0]["sameIds"], true);
    // It follows the walk's line.
    EXPECT_GT(checks[0]["observationSeq"], diffs()[1]["observationSeq"]);
}

TEST_F(Feed, FrontIsAnnouncedOncePerApplicationAndNeverForPidZero) {
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    auto fronts = [&] {
        std::vector<json> pids;
        for (const auto& l : linesOf("front")) pids.push_back(l["pid"]);
        return pids;
    };
    platform::RunningApplication none, editor, other;
    none.pid = 0;
    editor.pid = PID;
    other.pid = OTHER;
    feed_->announce(none);
    feed_->announce(editor);
    {
        std::lock_guard<std::mutex> lock(m_);
        EXPECT_EQ(fronts(), std::vector<json>{PID});
    }
    // No front application: the walk ends silently.
    control({{"op", "world.front"}, {"pid", 0}});
    size_t before = 0;
    onFeed([&] {
        before = lines_.size();
        feed_->walk(platform::clock().now());
        EXPECT_EQ(lines_.size(), before);
    });
    feed_->announce(other);
    feed_->announce(other);
    feed_->announce(editor);
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(fronts(), (std::vector<json>{PID, OTHER, PID}));
}

// Role look-ups for notes on elements the cache does not know are capped per walk: one past the
// cap gives up scoping and reads everything live.
class ScopeBudget : public Feed,
                    public ::testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(ScopeBudget, LookUpsPastTheCapMakeTheWalkLive) {
    const auto [count, mode] = GetParam();
    boot(world());
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    onFeed([&] {
        ASSERT_EQ(feed_->maxResolves, 32);
        for (int i = 0; i < count; ++i)
            feed_->noted(platform::AXElement(PID, 900000 + static_cast<uint64_t>(i)),
                         "AXValueChanged");
    });
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[1]["notified"], count);
    EXPECT_EQ(diffs()[1]["mode"], mode);
}

INSTANTIATE_TEST_SUITE_P(Notes, ScopeBudget,
                         ::testing::Values(std::make_pair(32, "incremental"),
                                           std::make_pair(33, "live")));

TEST_F(Feed, UndecidedWindowsBeyondTheCapacityAreClassifiedAtOnce) {
    json w = world();
    w["apps"][0]["children"].push_back({{"id", "pop"},
                                        {"role", "AXWindow"},
                                        {"subrole", "AXUnknown"},
                                        {"frame", {50, 50, 100, 100}}});
    boot(w);
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    onFeed([&] {
        feed_->maxNotes = 2;
        auto p = mac_->control({{"op", "world.element"}, {"element", "pop"}});
        platform::AXElement pop(PID, p["ref"][1].get<uint64_t>());
        for (int i = 0; i < 3; ++i) feed_->noted(pop, "AXWindowCreated");
        EXPECT_EQ(feed_->undecidedWindows.size(), 2u);
        EXPECT_EQ(feed_->noteKinds, (std::map<std::string, int64_t>{{"popup", 1}}));
    });
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[1]["notes"], json({{"popup", 3}}));
}

// A browser's URL is read again on a live walk, when the title changes, or once 1.5 s have
// passed; an incremental walk in between reports the one read last.
TEST_F(Feed, TheBrowserURLIsReadAgainOnANewTitleOrAfterAWhile) {
    json w = world({{"bundleId", "com.apple.Safari"}, {"name", "Safari"}});
    w["apps"][0]["children"][0]["children"].push_back(
        {{"id", "address"},
         {"role", "AXTextField"},
         {"frame", {300, 5, 400, 22}},
         {"attrs", {{"AXValue", "https://one.example/"}, {"AXDescription", "Address"}}}});
    boot(w, false);
    feed_->lazyA11y = false;
    feed_->start();
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    auto set = [&](const char* element, const char* attribute, const std::string& value) {
        control({{"op", "world.set"}, {"element", element}, {"attrs", {{attribute, value}}}});
    };
    // However slow the machine, the URL was read just now.
    auto justRead = [&] { onFeed([&] { feed_->lastURLAt = platform::clock().now() + 60; }); };
    justRead();
    set("address", "AXValue", "https://two.example/");
    ASSERT_TRUE(waitFor([&] { return hasDiffs(2); }));
    justRead();
    set("win", "AXTitle", "Other page");
    ASSERT_TRUE(waitFor([&] { return hasDiffs(3); }));
    justRead();
    set("address", "AXValue", "https://three.example/");
    ASSERT_TRUE(waitFor([&] { return hasDiffs(4); }));
    onFeed([&] { feed_->lastURLAt = platform::clock().now() - EYES_URL_EVERY; });
    set("address", "AXValue", "https://four.example/");
    ASSERT_TRUE(waitFor([&] { return hasDiffs(5); }));
    std::lock_guard<std::mutex> lock(m_);
    auto d = diffs();
    EXPECT_EQ(d[0]["url"], "https://one.example/");
    EXPECT_EQ(d[1]["mode"], "incremental");
    EXPECT_EQ(d[1]["url"], "https://one.example/");
    EXPECT_EQ(d[2]["window"], "Other page");
    EXPECT_EQ(d[2]["url"], "https://two.example/");
    EXPECT_EQ(d[3]["url"], "https://two.example/");
    EXPECT_EQ(d[4]["url"], "https://four.example/");
}

TEST_F(Feed, AWindowOnePointHighNeverMovesTheStream) {
    boot(world({}, {{"frame", {1600, 100, 600, 1}}}));
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    onFeed([] {});
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_TRUE(followed_.empty());
}

// The dump keeps the value of a secure field and of a secret-named one out of its rows; the feed
// passes rows through, so no line of a live walk, an incremental walk from the cache or the cache
// check's live dump carries the value or its length.
TEST_F(Feed, SecureAndSecretNamedValuesAppearInNoLine) {
    boot(world(), false);
    feed_->verifyCache = true;
    feed_->start();
    ASSERT_TRUE(waitFor([&] { return hasDiffs(1); }));
    control({{"op", "world.set"}, {"element", "pw"}, {"attrs", {{"AXValue", SECRET + "!"}}}});
    control({{"op", "world.set"}, {"element", "a"}, {"attrs", {{"AXValue", "ALPHA"}}}});
    ASSERT_TRUE(waitFor([&] { return !linesOf("cache-check").empty(); }));
    std::lock_guard<std::mutex> lock(m_);
    EXPECT_EQ(diffs()[1]["mode"], "incremental");
    EXPECT_GT(diffs()[1]["reused"].get<int64_t>(), 0);
    for (const auto& l : lines_) {
        const std::string text = l.dump();
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("swordfish"), std::string::npos) << text;
    }
    for (const auto& d : diffs())
        for (const char* key : {"rows", "added", "changed"})
            if (d.contains(key))
                for (const auto& r : d[key])
                    if (r.value("subrole", "") == "AXSecureTextField" ||
                        r.value("label", "") == "Password") {
                        EXPECT_FALSE(r.contains("value")) << r.dump();
                        for (size_t len : {SECRET.size(), SECRET.size() + 1, NAMED_SECRET.size()})
                            EXPECT_NE(r.value("numberOfCharacters", json()), json(len));
                    }
}

}  // namespace
}  // namespace trel::perception
