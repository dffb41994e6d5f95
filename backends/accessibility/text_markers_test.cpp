// Web text through text markers: the pure text rules, the extractor's parameters, failures and
// reply against a scripted provider, and the live provider and the backend's priming against the
// in-process simulated Mac.
#include "backends/accessibility/text_markers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ax/ax_health.h"
#include "ax/private_symbols.h"
#include "ax/text.h"
#include "backends/accessibility/browser_primer.h"
#include "backends/accessibility/mac_accessibility_backend.h"
#include "dump/priming/priming.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::AXElement;
using platform::AXRect;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using tests::support::CaseName;

const std::string OBJ = "\xEF\xBF\xBC";  // U+FFFC
constexpr int32_t PID = 501;

// ---- normalisation ------------------------------------------------------------------------------

struct NormalizeCase {
    std::string name, in, out;
    int64_t maxChars = 1000;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, Rewrites) {
    EXPECT_EQ(normalizeTextMarkerOutput(GetParam().in, GetParam().maxChars), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Normalize,
    ::testing::Values(NormalizeCase{"crlf_is_one_line_feed", "a\r\nb", "a\nb"},
                      NormalizeCase{"lone_cr_stays", "a\rb", "a\rb"},
                      NormalizeCase{"outer_blank_lines_go", "\n\n  \nbody\n\t\n\n", "body"},
                      NormalizeCase{"blank_line_runs_shrink", "a\n\n\n \n\nb\nc", "a\n\nb\nc"},
                      NormalizeCase{"lines_trimmed", "  a b \t\n\t c", "a b\nc"},
                      NormalizeCase{"lone_tab_kept", "name\tvalue", "name\tvalue"},
                      NormalizeCase{"double_space_collapses_all", "a  b\t\tc d", "a b c d"},
                      NormalizeCase{"no_break_space_trimmed", "\xC2\xA0x\xC2\xA0", "x"},
                      NormalizeCase{"objects_vanish_without_space", "ab" + OBJ + "cd" + OBJ,
                                    "abcd"},
                      NormalizeCase{"object_between_cr_and_lf", "a\r" + OBJ + "\nb", "a\nb"},
                      NormalizeCase{"cut_to_characters",
                                    "e\xCC\x81"
                                    "abc",
                                    "e\xCC\x81"
                                    "a",
                                    2},
                      NormalizeCase{"only_objects_is_empty", OBJ + OBJ, ""}),
    CaseName{});

struct ClusterCase {
    std::string name, text;
    bool cluster;
};

class Cluster : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(Cluster, Decides) {
    EXPECT_EQ(hasEmbeddedControlCluster(GetParam().text), GetParam().cluster);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cluster,
    ::testing::Values(ClusterCase{"adjacent", "x" + OBJ + OBJ, true},
                      ClusterCase{"one_letter_between", OBJ + "a" + OBJ, true},
                      ClusterCase{"two_letters_between", OBJ + "ab" + OBJ, false},
                      ClusterCase{"digits_and_spaces_between", OBJ + " 12 3 " + OBJ, true},
                      ClusterCase{"accented_letters_count", OBJ + "\xC3\xA9\xC3\xA9" + OBJ, false},
                      ClusterCase{"restart_after_a_wide_gap", OBJ + "abc" + OBJ + "d" + OBJ, true},
                      ClusterCase{"single_object", "text " + OBJ + " text", false},
                      ClusterCase{"none", "plain", false}),
    CaseName{});

TEST(TextMarkerText, CountsObjectReplacements) {
    EXPECT_EQ(countObjectReplacements(""), 0);
    EXPECT_EQ(countObjectReplacements("a" + OBJ + "b" + OBJ + OBJ), 3);
    EXPECT_EQ(countObjectReplacements("\xEF\xBF\xBD"), 0);  // U+FFFD is no object
}

// ---- which web area shows -----------------------------------------------------------------------

TEST(TextMarkerGeometry, ShownAreaIsTheIntersection) {
    const AXRect window{{0, 0}, {100, 100}};
    EXPECT_DOUBLE_EQ(shownArea({{50, 50}, {100, 100}}, window), 2500);
    EXPECT_DOUBLE_EQ(shownArea({{100, 0}, {10, 10}}, window), 0);
    EXPECT_DOUBLE_EQ(shownArea({{-5, -5}, {10, 10}}, window), 25);
}

struct ShowingCase {
    std::string name;
    std::vector<std::optional<AXRect>> frames;
    std::optional<AXRect> window;
    std::optional<size_t> chosen;
};

class Showing : public ::testing::TestWithParam<ShowingCase> {};

TEST_P(Showing, Chooses) {
    EXPECT_EQ(showingWebArea(GetParam().frames, GetParam().window), GetParam().chosen);
}

const AXRect WIN{{0, 0}, {100, 100}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Showing,
    ::testing::Values(
        ShowingCase{
            "largest_visible_wins", {AXRect{{90, 0}, {50, 50}}, AXRect{{0, 0}, {50, 50}}}, WIN, 1},
        ShowingCase{
            "tie_first_wins", {AXRect{{0, 0}, {10, 10}}, AXRect{{20, 20}, {10, 10}}}, WIN, 0},
        ShowingCase{
            "one_square_point_is_not_enough", {AXRect{{99, 99}, {5, 5}}}, WIN, std::nullopt},
        ShowingCase{"no_window_frame_one_area", {AXRect{{0, 0}, {1, 1}}}, std::nullopt, 0},
        ShowingCase{"no_window_frame_two_areas",
                    {AXRect{{0, 0}, {1, 1}}, std::nullopt},
                    std::nullopt,
                    std::nullopt},
        ShowingCase{"no_frames_one_area", {std::nullopt}, WIN, 0},
        ShowingCase{"frameless_entry_counts_zero", {std::nullopt, AXRect{{0, 0}, {5, 5}}}, WIN, 1},
        ShowingCase{"none_found", {}, WIN, std::nullopt}),
    CaseName{});

// ---- the extractor over a scripted provider -----------------------------------------------------

class ScriptedProvider final : public TextMarkerProvider {
  public:
    std::optional<AXElement> webArea = AXElement(PID, 7);
    TextMarkerExtraction extraction{"some text", "text_markers", 2, std::nullopt, 1, 0};
    std::function<void()> onFind;
    std::vector<std::pair<int32_t, std::optional<int64_t>>> finds;
    std::vector<int64_t> maxChars;

    std::optional<AXElement> findWebArea(int32_t pid, std::optional<int64_t> windowId) override {
        finds.emplace_back(pid, windowId);
        if (onFind) onFind();
        return webArea;
    }
    TextMarkerExtraction extractFullText(const AXElement&, int64_t max) override {
        maxChars.push_back(max);
        return extraction;
    }
};

class Extractor : public ::testing::Test {
  protected:
    void SetUp() override {
        // An application in front, so that a target without a pid has one.
        auto m = InProcessMac::fromJSON(
            json{{"apps", {{{"pid", PID}, {"name", "Browser"}}}}, {"front", PID}}.dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
    }
    std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
    TextMarkersExtractor extractor_{provider_};
    std::unique_ptr<InProcessMac> mac_;
};

struct MaxCharsCase {
    std::string name;
    json target;
    int64_t effective;
};

class ExtractorMaxChars : public Extractor, public ::testing::WithParamInterface<MaxCharsCase> {};

TEST_P(ExtractorMaxChars, ClampsTheBudget) {
    ASSERT_TRUE(extractor_.extract(GetParam().target, nullptr).ok);
    ASSERT_EQ(provider_->maxChars.size(), 1u);
    EXPECT_EQ(provider_->maxChars[0], GetParam().effective);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractorMaxChars,
    ::testing::Values(MaxCharsCase{"absent", json::object(), 50000},
                      MaxCharsCase{"a_string", {{"maxChars", "900"}}, 50000},
                      MaxCharsCase{"below_the_floor", {{"maxChars", 10}}, 256},
                      MaxCharsCase{"above_the_ceiling", {{"maxChars", 1000000}}, 200000},
                      MaxCharsCase{"a_float_truncated", {{"maxChars", 300.9}}, 300},
                      MaxCharsCase{"inside", {{"maxChars", 4096}}, 4096}),
    CaseName{});

TEST_F(Extractor, SucceedsWithNineKeys) {
    provider_->extraction = {"abc", "start_end_markers", 5, std::nullopt, 3, 2};
    const BackendResult r = extractor_.extract({{"pid", 42}, {"windowId", 9.0}}, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    ASSERT_EQ(provider_->finds.size(), 1u);
    EXPECT_EQ(provider_->finds[0].first, 42);
    EXPECT_EQ(provider_->finds[0].second, 9);
    json d = r.data;
    ASSERT_TRUE(d["ms"].is_number());
    EXPECT_GE(d["ms"].get<double>(), 0);
    d.erase("ms");
    EXPECT_EQ(d, (json{{"ok", true},
                       {"text", "abc"},
                       {"chars", 3},
                       {"truncated", false},
                       {"method", "start_end_markers"},
                       {"axCalls", 5},
                       {"pid", 42},
                       {"strippedObjectCount", 3},
                       {"resolvedObjectCount", 2}}));
}

TEST_F(Extractor, WithoutAPidReadsTheFrontApplication) {
    ASSERT_TRUE(extractor_.extract({{"pid", "501"}}, nullptr).ok);
    ASSERT_EQ(provider_->finds.size(), 1u);
    EXPECT_EQ(provider_->finds[0].first, PID);
    EXPECT_EQ(provider_->finds[0].second, std::nullopt);
}

TEST_F(Extractor, ATextOfExactlyMaxCharsIsTruncated) {
    provider_->extraction.text = std::string(256, 'x');
    BackendResult r = extractor_.extract({{"maxChars", 256}}, nullptr);
    EXPECT_EQ(r.data["chars"], 256);
    EXPECT_EQ(r.data["truncated"], true);
    provider_->extraction.text = std::string(255, 'x');
    r = extractor_.extract({{"maxChars", 256}}, nullptr);
    EXPECT_EQ(r.data["truncated"], false);
}

TEST_F(Extractor, CharsCountCharactersNotBytes) {
    provider_->extraction.text = "e\xCC\x81\xF0\x9F\x98\x80";
    EXPECT_EQ(extractor_.extract({}, nullptr).data["chars"], 2);
}

TEST_F(Extractor, RefusesAPidOutsideThirtyTwoBits) {
    for (const json& pid : {json(4294967296LL), json(-2147483649LL), json(1e30)}) {
        const BackendResult r = extractor_.extract({{"pid", pid}}, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, "invalid_params") << pid;
        EXPECT_EQ(r.data, (json{{"ok", false}, {"error", "invalid_params"}}));
    }
    EXPECT_TRUE(provider_->finds.empty());
}

TEST_F(Extractor, FailsWithoutWebArea) {
    provider_->webArea.reset();
    const BackendResult r = extractor_.extract({}, nullptr);
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, "no-web-area");
    EXPECT_EQ(r.data, (json{{"ok", false}, {"error", "unavailable"}}));
    EXPECT_TRUE(provider_->maxChars.empty());
}

TEST_F(Extractor, FailedExtractionCarriesMethodCallsAndTime) {
    provider_->extraction = {
        std::nullopt, "text_markers", 3, "text-marker-range-unavailable (0)", 0, 0};
    BackendResult r = extractor_.extract({}, nullptr);
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, "text-marker-range-unavailable (0)");
    EXPECT_TRUE(r.data["ms"].is_number());
    r.data.erase("ms");
    EXPECT_EQ(
        r.data,
        (json{
            {"ok", false}, {"error", "unavailable"}, {"method", "text_markers"}, {"axCalls", 3}}));
    provider_->extraction.error.reset();
    EXPECT_EQ(extractor_.extract({}, nullptr).errorMessage, "text_markers_failed");
}

TEST_F(Extractor, CancelledOnEntryOrAfterTheSearch) {
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    token->cancel();
    BackendResult r = extractor_.extract({}, token);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_EQ(r.errorMessage, "text_markers aborted");
    EXPECT_TRUE(provider_->finds.empty());

    auto later = std::make_shared<daemon::DaemonCancelToken>();
    provider_->onFind = [later] { later->cancel(); };
    r = extractor_.extract({}, later);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_EQ(r.data, (json{{"ok", false}, {"error", "aborted"}}));
    EXPECT_EQ(provider_->finds.size(), 1u);
    EXPECT_TRUE(provider_->maxChars.empty());
}

TEST(ExtractorFront, NoFrontApplication) {
    auto m = InProcessMac::fromJSON(R"({"apps": []})");
    ASSERT_TRUE(m.ok());
    auto provider = std::make_shared<ScriptedProvider>();
    const BackendResult r = TextMarkersExtractor(provider).extract({}, nullptr);
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, "no-frontmost");
    EXPECT_TRUE(provider->finds.empty());
}

// ---- the live provider against the simulated Mac ------------------------------------------------

json webArea(const std::string& id, json frame, json extra = json::object()) {
    json w = {{"id", id},
              {"role", "AXWebArea"},
              {"frame", std::move(frame)},
              {"params",
               {{"AXTextMarkerRangeForUIElement", {{"markerRange", {id + "-s", id + "-e"}}}},
                {"AXStringForTextMarkerRange", "text of " + id}}}};
    w.update(extra, true);
    return w;
}

json window(const std::string& id, json children, json extra = json::object()) {
    json w = {{"id", id},
              {"role", "AXWindow"},
              {"frame", {0, 0, 1000, 800}},
              {"children", std::move(children)}};
    w.update(extra);
    return w;
}

class LiveProvider : public ::testing::Test {
  protected:
    void TearDown() override { awaitPrimers(); }
    // One application in front (pid 501 unless `app` names another) with `windows`.
    void load(json windows, json app = json::object()) {
        awaitPrimers();
        mac_.reset();
        json a = {{"pid", PID},
                  {"bundleId", "com.example.browser"},
                  {"name", "Browser"},
                  {"children", std::move(windows)}};
        a.update(app);
        json world = {{"apps", {a}},
                      {"front", a["pid"]},
                      {"symbols", {{"default", {"_AXUIElementGetWindow"}}}}};
        auto m = InProcessMac::fromJSON(world.dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::axErrorStreak = 0;
        ax::axGetWindowFn.invalidate();  // resolved again against this world's symbols
    }
    static void awaitPrimers() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((dump::ElectronA11yPrimer::shared().pendingAsync() > 0 ||
                BrowserA11yPrimer::shared().pendingAsync() > 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    std::optional<std::string> found(std::optional<int64_t> windowId = std::nullopt) {
        auto e = provider_.findWebArea(PID, windowId);
        if (!e) return std::nullopt;
        return mac_->withWorld([&](trel::sim::World& w) -> std::string {
            const auto* n = w.node(*e);
            return n ? n->name : std::string("?");
        });
    }
    TextMarkerExtraction extractFrom(const std::string& name, int64_t maxChars = 50000) {
        auto e = mac_->withWorld([&](trel::sim::World& w) { return *w.elementNamed(name); });
        return provider_.extractFullText(e, maxChars);
    }
    LiveAXTextMarkerProvider provider_;
    std::unique_ptr<InProcessMac> mac_;
};

TEST_F(LiveProvider, AWebAreaMostlyInsideIsTakenAtOnce) {
    // The first lies half inside; the later one would show more but is never reached.
    load({window(
        "win",
        {webArea("half", {500, 0, 1000, 800}),
         {{"id", "g"}, {"role", "AXGroup"}, {"children", {webArea("full", {0, 0, 1000, 800})}}}})});
    EXPECT_EQ(found(), "half");
}

TEST_F(LiveProvider, AreasLessThanHalfInsideAreJudgedByWhatShows) {
    load({window("win", {webArea("a", {900, 0, 1000, 800}), webArea("b", {-800, 0, 1000, 800})})});
    EXPECT_EQ(found(), "b");  // 200 wide inside against 100
}

TEST_F(LiveProvider, TabPanesAreSearchedAfterTheRest) {
    json tabs = {{"id", "tabs"},
                 {"role", "AXTabGroup"},
                 {"children",
                  {{{"id", "t1"},
                    {"role", "AXRadioButton"},
                    {"children", {webArea("inbutton", {0, 0, 1000, 800})}}},
                   {{"id", "pane"},
                    {"role", "AXGroup"},
                    {"children", {webArea("inpane", {0, 0, 1000, 800})}}}}}};
    json toolbar = {{"id", "tb"},
                    {"role", "AXToolbar"},
                    {"children", {webArea("intoolbar", {0, 0, 1000, 800})}}};
    load({window("win", {toolbar, tabs})});
    EXPECT_EQ(found(), "inpane");
}

TEST_F(LiveProvider, ATabGroupDeeperThanNineIsNotSearched) {
    json inner = {
        {"id", "tabs"},
        {"role", "AXTabGroup"},
        {"children",
         {{{"id", "pane"}, {"role", "AXGroup"}, {"children", {webArea("deep", {0, 0, 10, 10})}}}}}};
    for (int depth = 9; depth >= 1; --depth)
        inner = {{"id", "g" + std::to_string(depth)}, {"role", "AXGroup"}, {"children", {inner}}};
    load({window("win", {inner})});  // the tab group is at depth 10
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(LiveProvider, TheSearchStopsAfterOneHundredAndEightyElements) {
    json fillers = json::array();
    for (int i = 0; i < 178; ++i)
        fillers.push_back({{"id", "f" + std::to_string(i)}, {"role", "AXStaticText"}});
    json late = fillers;
    late.push_back(webArea("late", {0, 0, 10, 10}));  // the 180th visit: still seen
    load({window("win", late)});
    EXPECT_EQ(found(), "late");
    fillers.push_back({{"id", "one-more"}, {"role", "AXStaticText"}});
    fillers.push_back(webArea("late", {0, 0, 10, 10}));
    load({window("win", fillers)});
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(LiveProvider, TheWindowComesFromItsIdOrTheFocusedOrMainOne) {
    json windows = {window("w1", {webArea("one", {0, 0, 10, 10})}, {{"windowNumber", 11}}),
                    window("w2", {webArea("two", {0, 0, 10, 10})}, {{"windowNumber", 22}}),
                    window("w3", {webArea("three", {0, 0, 10, 10})}, {{"windowNumber", 33}})};
    load(windows, {{"focusedWindow", "w2"}});
    EXPECT_EQ(found(), "two");
    EXPECT_EQ(found(33), "three");
    EXPECT_EQ(found(44), std::nullopt);
    EXPECT_EQ(found(-1), std::nullopt);
    load(windows, {{"attrs", {{"AXFocusedWindow", "not a window"}}}});
    EXPECT_EQ(found(), "one");  // a value that is no element: the first window
    load(windows, {{"fail", {{"AXFocusedWindow", -25212}}}, {"mainWindow", "w3"}});
    EXPECT_EQ(found(), "three");
}

TEST_F(LiveProvider, WithoutFramesOnlyASingleWebAreaIsChosen) {
    json lone = {{"id", "lone"}, {"role", "AXWebArea"}};
    json frameless = window("win", {{{"id", "g"}, {"role", "AXGroup"}, {"children", {lone}}}});
    frameless.erase("frame");
    load({frameless});
    EXPECT_EQ(found(), "lone");
    json other = {{"id", "other"}, {"role", "AXWebArea"}};
    load({window("win", {lone, other})});
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(LiveProvider, ReadsTheWholeRangeAndNormalises) {
    load({window(
        "win",
        {webArea(
            "web", {0, 0, 10, 10},
            {{"params", {{"AXStringForTextMarkerRange", "\n Title \r\n\n\n body  text \n"}}}})})});
    const TextMarkerExtraction e = extractFrom("web");
    EXPECT_EQ(e.text, "Title\n\nbody text");
    EXPECT_EQ(e.method, "text_markers");
    EXPECT_EQ(e.axCalls, 2);
    EXPECT_EQ(e.error, std::nullopt);
    EXPECT_EQ(e.strippedObjectCount, 0);
    EXPECT_EQ(e.resolvedObjectCount, 0);
    EXPECT_EQ(extractFrom("web", 3).text, "Tit");
}

TEST_F(LiveProvider, FallsBackToTheStartAndEndMarkers) {
    json params = {{"AXStringForTextMarkerRange", "from markers"}};
    load({window("win", {{{"id", "web"},
                          {"role", "AXWebArea"},
                          {"attrs",
                           {{"AXStartTextMarker", {{"marker", "s"}}},
                            {"AXEndTextMarker", {{"marker", "e"}}}}},
                          {"params", params},
                          {"fail", {{"AXTextMarkerRangeForUIElement", -25213}}}}})});
    const TextMarkerExtraction e = extractFrom("web");
    EXPECT_EQ(e.text, "from markers");
    EXPECT_EQ(e.method, "start_end_markers");
    EXPECT_EQ(e.axCalls, 4);
}

struct ExtractFailureCase {
    std::string name;
    json webArea;
    std::string method;
    int64_t calls;
    std::string error;
};

class LiveProviderFailure : public LiveProvider,
                            public ::testing::WithParamInterface<ExtractFailureCase> {};

TEST_P(LiveProviderFailure, ReportsTheCode) {
    json area = GetParam().webArea;
    area["id"] = "web";
    area["role"] = "AXWebArea";
    load({window("win", {area})});
    const TextMarkerExtraction e = extractFrom("web");
    EXPECT_EQ(e.text, std::nullopt);
    EXPECT_EQ(e.method, GetParam().method);
    EXPECT_EQ(e.axCalls, GetParam().calls);
    EXPECT_EQ(e.error, GetParam().error);
    EXPECT_EQ(e.strippedObjectCount, 0);
    EXPECT_EQ(e.resolvedObjectCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveProviderFailure,
    ::testing::Values(
        ExtractFailureCase{"no_range_with_its_code",
                           {{"fail", {{"AXTextMarkerRangeForUIElement", -25213}}}},
                           "text_markers",
                           3,
                           "text-marker-range-unavailable (-25213)"},
        ExtractFailureCase{"range_without_value_and_one_marker",
                           {{"params", {{"AXTextMarkerRangeForUIElement", nullptr}}},
                            {"attrs", {{"AXStartTextMarker", {{"marker", "s"}}}}}},
                           "text_markers",
                           3,
                           "text-marker-range-unavailable (0)"},
        ExtractFailureCase{
            "string_fails",
            {{"params", {{"AXTextMarkerRangeForUIElement", {{"markerRange", {"s", "e"}}}}}},
             {"fail", {{"AXStringForTextMarkerRange", -25204}}}},
            "text_markers",
            2,
            "string-for-marker-range-failed (-25204)"},
        ExtractFailureCase{
            "string_of_another_kind",
            {{"attrs",
              {{"AXStartTextMarker", {{"marker", "s"}}}, {"AXEndTextMarker", {{"marker", "e"}}}}},
             {"params", {{"AXStringForTextMarkerRange", 12}}},
             {"fail", {{"AXTextMarkerRangeForUIElement", -25212}}}},
            "start_end_markers",
            4,
            "string-for-marker-range-failed (0)"}),
    CaseName{});

json button(const std::string& id, json attrs) {
    return {{"id", id}, {"role", "AXButton"}, {"attrs", std::move(attrs)}};
}

TEST(ObjectRuns, LabelTheObjectsTheyName) {
    const std::string text = "Reply " + OBJ + OBJ + " or " + OBJ + " done " + OBJ;
    const AXElement like(PID, 1), share(PID, 2), blank(PID, 3), link(PID, 4);
    auto labelOf = [&](const AXElement& e) -> std::string {
        if (e == like) return "Like";
        if (e == share) return "Share";
        if (e == link) return "Docs";
        return "";
    };
    const std::vector<ObjectRun> runs = {{6, 1, like, std::nullopt},
                                         {7, 1, std::nullopt, share},
                                         {8, 4, link, std::nullopt},  // no object inside
                                         {12, 1, blank, link},        // the attachment decides
                                         {18, 100, link, std::nullopt}};
    const LabelledText out = labelObjectRuns(text, runs, labelOf);
    EXPECT_EQ(out.resolved, 3);
    EXPECT_EQ(out.text, "Reply  [Like]  [Share]  or " + OBJ + " done  [Docs] ");
    // Runs that overlap or reach past the end are cut to what is left.
    const LabelledText cut = labelObjectRuns(
        OBJ + "ab" + OBJ, {{0, 2, like, std::nullopt}, {1, 9, share, std::nullopt}}, labelOf);
    EXPECT_EQ(cut.text, " [Like] a" + std::string("b") + " [Share] ");
    EXPECT_EQ(cut.resolved, 2);
    EXPECT_EQ(labelObjectRuns("x" + OBJ, {}, labelOf).text, "x" + OBJ);
}

TEST_F(LiveProvider, ObjectsAreLabelledByTheirNamesNeverByAHiddenValue) {
    const std::string secret = "hunter2-SECRET";
    json children = {
        {{"id", "like"}, {"role", "AXButton"}, {"attrs", {{"AXDescription", OBJ + "  Like\n"}}}},
        {{"id", "share"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", ""}, {"AXHelp", "Share"}}}},
        {{"id", "long"}, {"role", "AXLink"}, {"attrs", {{"AXValue", std::string(130, 'v')}}}},
        {{"id", "pw"},
         {"role", "AXTextField"},
         {"subrole", "AXSecureTextField"},
         {"attrs", {{"AXValue", secret}}}},
        {{"id", "named"},
         {"role", "AXTextField"},
         {"attrs", {{"AXValue", secret}, {"AXPlaceholderValue", "Password"}}}}};
    load({window("win", children)});
    auto label = [&](const std::string& name) {
        auto e = mac_->withWorld([&](trel::sim::World& w) { return *w.elementNamed(name); });
        return embeddedObjectLabel(e);
    };
    EXPECT_EQ(label("like"), "Like");
    EXPECT_EQ(label("share"), "Share");
    EXPECT_EQ(label("long"), std::string(120, 'v'));
    for (const char* hidden : {"pw", "named"}) {
        const std::string l = label(hidden);
        EXPECT_EQ(l.find(secret), std::string::npos) << l;
        EXPECT_EQ(l.find(std::to_string(secret.size())), std::string::npos) << l;
        EXPECT_EQ(l.find(ax::boundedTextVersion(secret)), std::string::npos) << l;
    }
    EXPECT_EQ(label("named"), "");  // a placeholder is no name of its own here; the value stays
    EXPECT_EQ(label("pw"), "");
}

TEST_F(LiveProvider, AnAttributedStringThatResolvesNothingKeepsThePlainText) {
    const std::string text = "a" + OBJ + OBJ + "b";
    json area =
        webArea("web", {0, 0, 10, 10},
                {{"params",
                  {{"AXStringForTextMarkerRange", text},
                   {"AXAttributedStringForTextMarkerRange", {{"attributed", "other" + OBJ}}}}},
                 {"children",
                  {button("ok", {{"AXTitle", "OK"}}), button("ok2", {{"AXDescription", "OK"}})}}});
    load({window("win", {area})});
    const TextMarkerExtraction e = extractFrom("web");
    EXPECT_EQ(e.axCalls, 3);
    EXPECT_EQ(e.resolvedObjectCount, 1);  // one label: the second is the same
    EXPECT_EQ(e.text, "ab\n[Embedded controls: OK]");
}

TEST_F(LiveProvider, TheAttributedStringsRunsLabelItsObjectsButNeverByAHiddenValue) {
    const std::string secret = "hunter2-SECRET";
    // "Reply ", two objects (the like button, a link), " or ", two hidden fields, " end".
    const std::string text = "Reply " + OBJ + OBJ + " or " + OBJ + OBJ + " end";
    auto run = [](int64_t at, int64_t length, json attrs = nullptr) {
        json r = {{"range", {at, length}}};
        if (!attrs.is_null()) r["attrs"] = std::move(attrs);
        return r;
    };
    json runs = {run(0, 6),
                 run(6, 1, {{"AXAttachment", {{"element", "like"}}}}),
                 run(7, 1, {{"AXLink", {{"element", "docs"}}}, {"AXAttachment", "not an element"}}),
                 run(8, 4),
                 run(12, 1, {{"AXAttachment", {{"element", "pw"}}}}),
                 run(13, 1, {{"AXAttachment", {{"element", "named"}}}}),
                 run(14, 4)};
    json area =
        webArea("web", {0, 0, 10, 10},
                {{"params",
                  {{"AXStringForTextMarkerRange", text},
                   {"AXAttributedStringForTextMarkerRange",
                    {{"attributed", {{"text", text}, {"runs", runs}}}}}}},
                 {"children",
                  {button("like", {{"AXDescription", "Like"}}),
                   {{"id", "docs"}, {"role", "AXLink"}, {"attrs", {{"AXTitle", "Docs"}}}},
                   {{"id", "pw"},
                    {"role", "AXTextField"},
                    {"subrole", "AXSecureTextField"},
                    {"attrs", {{"AXValue", secret}}}},
                   {{"id", "named"},
                    {"role", "AXTextField"},
                    {"attrs", {{"AXValue", secret}, {"AXPlaceholderValue", "Password"}}}}}}});
    load({window("win", {area})});
    const TextMarkerExtraction e = extractFrom("web");
    ASSERT_TRUE(e.text);
    EXPECT_EQ(e.axCalls, 3);
    EXPECT_EQ(e.strippedObjectCount, 4);
    // The two labelled objects, and the two controls of the line for what is left.
    EXPECT_EQ(e.resolvedObjectCount, 4);
    EXPECT_EQ(*e.text, "Reply [Like] [Docs] or end\n[Embedded controls: Like | Docs]") << *e.text;
    EXPECT_EQ(e.text->find(secret), std::string::npos) << *e.text;
    EXPECT_EQ(e.text->find(std::to_string(secret.size())), std::string::npos) << *e.text;
    EXPECT_EQ(e.text->find(ax::boundedTextVersion(secret)), std::string::npos) << *e.text;
}

TEST_F(LiveProvider, ObjectsWithoutAClusterAreOnlyRemoved) {
    const std::string text = OBJ + "Heading" + OBJ;
    json area = webArea("web", {0, 0, 10, 10},
                        {{"params", {{"AXStringForTextMarkerRange", text}}},
                         {"fail", {{"AXAttributedStringForTextMarkerRange", -25204}}},
                         {"children", {button("b", {{"AXTitle", "Never"}})}}});
    load({window("win", {area})});
    const TextMarkerExtraction e = extractFrom("web");
    EXPECT_EQ(e.axCalls, 2);
    EXPECT_EQ(e.strippedObjectCount, 2);
    EXPECT_EQ(e.resolvedObjectCount, 0);
    EXPECT_EQ(e.text, "Heading");
}

TEST_F(LiveProvider, TheControlsLineIsBounded) {
    json controls = json::array();
    controls.push_back(button("long", {{"AXTitle", std::string(101, 'x')}}));
    for (int i = 0; i < 40; ++i)
        controls.push_back(
            button("c" + std::to_string(i), {{"AXTitle", "Button " + std::to_string(i)}}));
    json area = webArea("web", {0, 0, 10, 10},
                        {{"params", {{"AXStringForTextMarkerRange", OBJ + OBJ}}},
                         {"fail", {{"AXAttributedStringForTextMarkerRange", -25204}}},
                         {"children", controls}});
    load({window("win", {area})});
    const TextMarkerExtraction e = extractFrom("web");
    EXPECT_EQ(e.axCalls, 3);  // the attributed string was asked and failed
    EXPECT_EQ(e.resolvedObjectCount, 30);
    std::string expected = "[Embedded controls: ";
    for (int i = 0; i < 30; ++i) expected += (i ? " | Button " : "Button ") + std::to_string(i);
    EXPECT_EQ(e.text, expected + "]");
}

TEST_F(LiveProvider, SecretFieldsLendNoValueToTheText) {
    const std::string secret = "hunter2-SECRET";
    const std::string text = "Sign in " + OBJ + OBJ;
    json area =
        webArea("web", {0, 0, 10, 10},
                {{"params",
                  {{"AXStringForTextMarkerRange", text},
                   {"AXAttributedStringForTextMarkerRange", {{"attributed", text}}}}},
                 {"children",
                  {{{"id", "pw"},
                    {"role", "AXTextField"},
                    {"subrole", "AXSecureTextField"},
                    {"attrs", {{"AXValue", secret}}}},
                   {{"id", "named"},
                    {"role", "AXTextField"},
                    {"attrs", {{"AXValue", secret}, {"AXTitle", "Password"}}}},
                   {{"id", "ok"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "Sign in"}}}}}}});
    load({window("win", {area})});
    const TextMarkerExtraction e = extractFrom("web");
    ASSERT_TRUE(e.text);
    EXPECT_EQ(e.text->find(secret), std::string::npos) << *e.text;
    EXPECT_EQ(e.text->find(std::to_string(secret.size())), std::string::npos) << *e.text;
    EXPECT_EQ(e.text->find(ax::boundedTextVersion(secret)), std::string::npos) << *e.text;
    EXPECT_EQ(*e.text, "Sign in\n[Embedded controls: Sign in]");
}

// ---- the backend: the application, priming and the second look ---------------------------------

TEST_F(LiveProvider, BackendReadsTheNamedProcess) {
    load({window("win", {webArea("web", {0, 0, 10, 10})})});
    MacAccessibilityBackend backend(nullptr);
    BackendResult r = backend.textMarkers({{"pid", PID}}, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["text"], "text of web");
    EXPECT_EQ(r.data["pid"], PID);
    r = backend.textMarkers({{"pid", 1LL << 40}}, nullptr);
    EXPECT_EQ(r.reason, "invalid_params");
    // A pid with no application still reaches the extractor, which finds nothing there.
    r = backend.textMarkers({{"pid", 999}}, nullptr);
    EXPECT_EQ(r.errorMessage, "no-web-area");
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    token->cancel();
    r = backend.textMarkers({}, token);
    EXPECT_EQ(r.errorMessage, "text_markers aborted");
}

// A Gecko browser builds its web tree once it is primed, some time later.
// The primer remembers a primed pid for the whole process: each test uses its own.
json geckoApp(int32_t pid, int64_t buildsAfterMs) {
    return {
        {"pid", pid},
        {"bundleId", "org.mozilla.firefox"},
        {"name", "Firefox"},
        {"settable", {"AXEnhancedUserInterface"}},
        {"attrs", {{"AXEnhancedUserInterface", false}}},
        {"onSet",
         {{"AXEnhancedUserInterface",
           {{{"after", buildsAfterMs}, {"add", webArea("web", {0, 0, 10, 10})}, {"to", "win"}}}}}}};
}

TEST_F(LiveProvider, AFreshGeckoPrimeGetsOneMoreLook) {
    load({window("win", json::array())}, geckoApp(611, 50));
    MacAccessibilityBackend backend(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const BackendResult r = backend.textMarkers({}, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["text"], "text of web");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

TEST_F(LiveProvider, TheSecondLookIsTheLastOne) {
    load({window("win", json::array())}, geckoApp(612, 5000));
    MacAccessibilityBackend backend(nullptr);
    const BackendResult r = backend.textMarkers({}, nullptr);
    EXPECT_EQ(r.errorMessage, "no-web-area");
    // Primed now: a later failure is reported at once.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(backend.textMarkers({}, nullptr).errorMessage, "no-web-area");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

TEST_F(LiveProvider, ACancelDuringTheWaitReturnsTheFirstAnswer) {
    load({window("win", json::array())}, geckoApp(613, 50));
    MacAccessibilityBackend backend(nullptr);
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    // Cancelled once the browser was primed: whatever the first look found, there is no second.
    std::thread canceller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto primed = [&] {
            for (const json& e : mac_->journal())
                if (e["kind"] == "set" && e["attribute"] == "AXEnhancedUserInterface") return true;
            return false;
        };
        while (!primed() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        token->cancel();
    });
    const BackendResult r = backend.textMarkers({}, token);
    canceller.join();
    EXPECT_FALSE(r.ok) << r.data;
}

TEST_F(LiveProvider, OtherApplicationsAreNotAskedTwice) {
    load({window("win", json::array())},
         {{"settable", {"AXEnhancedUserInterface"}},
          {"onSet",
           {{"AXEnhancedUserInterface",
             {{{"add", webArea("web", {0, 0, 10, 10})}, {"to", "win"}}}}}}});
    MacAccessibilityBackend backend(nullptr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(backend.textMarkers({}, nullptr).errorMessage, "no-web-area");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace trel::backends
