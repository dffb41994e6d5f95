// The search engine over small trees of test nodes: the predicate phase and its methods, the walk's
// matching, depth, visit and time budgets, cancellation, reporting, and secrecy of hidden values.
// The live nodes and the simulated Mac come in search_roots_test.cpp and the backend's tests.
#include "backends/accessibility/search/search_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ax/text.h"
#include "backends/accessibility/stable_handles.h"
#include "platform/clock.h"
#include "platform/testing/manual_clock.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::AXError;
using platform::testing::ManualClock;

const std::string SECRET = "s3cr3t-VALUE!";  // 13 characters

struct Counts {
    int summaries = 0, children = 0, predicates = 0;
};

class TestNode final : public SearchPredicateNode {
  public:
    explicit TestNode(SearchElementSummary s) : summary(std::move(s)) {}

    int32_t nodePid() const override { return 42; }
    bool supportsSearchPredicate() override { return predicate.has_value(); }
    std::pair<AXError, std::vector<SearchNodePtr>> runSearchPredicate(
        const platform::AXDictionary& dict) override {
        ++counts->predicates;
        lastPredicate = dict;
        return {predicateError, *predicate};
    }
    SearchElementSummary readSummary() override {
        ++counts->summaries;
        if (clock && cost > 0) clock->advance(cost);
        if (onRead) onRead();
        return summary;
    }
    std::optional<platform::AXRect> readBounds() override { return bounds; }
    std::vector<SearchNodePtr> readChildrenForSearch() override {
        ++counts->children;
        return kids;
    }
    std::optional<std::string> stableHandleId(StableHandlesRegistry&) override { return handle; }

    SearchElementSummary summary;
    std::optional<platform::AXRect> bounds;
    std::vector<SearchNodePtr> kids;
    std::optional<std::vector<SearchNodePtr>> predicate;
    AXError predicateError = AXError::Success;
    std::optional<platform::AXDictionary> lastPredicate;
    std::optional<std::string> handle = "sh_42_1_1";
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    ManualClock* clock = nullptr;
    double cost = 0;
    std::function<void()> onRead;
};

std::shared_ptr<TestNode> node(std::string role, std::optional<std::string> title = std::nullopt,
                               std::vector<SearchNodePtr> kids = {}) {
    SearchElementSummary s;
    s.role = std::move(role);
    s.label = title.value_or("");
    auto n = std::make_shared<TestNode>(s);
    n->kids = std::move(kids);
    return n;
}

class SearchEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setClock(&clock_); }
    void TearDown() override { platform::setClock(nullptr); }

    BackendResult run(const std::vector<SearchNodePtr>& roots, json params,
                      daemon::CancelToken cancel = nullptr) {
        return engine_.search(roots, AxFindQuery::fromDict(params), cancel);
    }
    static std::vector<std::string> labels(const BackendResult& r) {
        std::vector<std::string> out;
        for (const json& e : r.data["elements"]) out.push_back(e["label"]);
        return out;
    }

    ManualClock clock_;
    StableHandlesRegistry table_{16};
    SearchPredicateEngine engine_{table_};
};

// ---- the predicate phase ---------------------------------------------------------------------

TEST_F(SearchEngineTest, PredicateResultsInRootOrderUpToTheLimit) {
    auto a = node("AXWebArea"), b = node("AXWebArea");
    a->predicate = std::vector<SearchNodePtr>{node("AXButton", "A1"), node("AXButton", "A2")};
    b->predicate = std::vector<SearchNodePtr>{node("AXButton", "B1"), node("AXButton", "B2")};
    BackendResult r = run({a, b}, {{"text", "x"}, {"limit", 3}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(labels(r), (std::vector<std::string>{"A1", "A2", "B1"}));
    EXPECT_EQ(r.data["method"], "search_predicate");
    EXPECT_EQ(r.data["visited"], 0);
    EXPECT_EQ(r.data["count"], 3);
    EXPECT_EQ(a->counts->children, 0);  // no walk
    ASSERT_TRUE(a->lastPredicate);
    EXPECT_EQ(a->lastPredicate->at("AXSearchText"), platform::AXValue("x"));
}

TEST_F(SearchEngineTest, LimitReachedInTheFirstRootSkipsTheRest) {
    auto a = node("AXWebArea"), b = node("AXWebArea");
    a->predicate = std::vector<SearchNodePtr>{node("AXButton", "A1")};
    b->predicate = std::vector<SearchNodePtr>{node("AXButton", "B1")};
    BackendResult r = run({a, b}, {{"limit", 1}, {"role", "any"}});
    EXPECT_EQ(labels(r), (std::vector<std::string>{"A1"}));
    EXPECT_EQ(b->counts->predicates, 0);
}

TEST_F(SearchEngineTest, MethodsOfTheWalk) {
    struct Row {
        const char* name;
        bool supports;
        AXError error;
        const char* method;
    };
    for (const Row& row :
         {Row{"none", false, AXError::Success, "dfs_fallback"},
          Row{"refused", true, AXError::CannotComplete, "search_predicate_plus_dfs"},
          Row{"empty", true, AXError::Success, "search_predicate_plus_dfs"}}) {
        auto target = node("AXButton", "Save");
        auto root = node("AXWindow", "Doc", {target});
        if (row.supports) root->predicate = std::vector<SearchNodePtr>{};
        root->predicateError = row.error;
        BackendResult r = run({root}, {{"text", "save"}});
        ASSERT_TRUE(r.ok) << row.name;
        EXPECT_EQ(r.data["method"], row.method) << row.name;
        EXPECT_EQ(labels(r), (std::vector<std::string>{"Save"})) << row.name;
    }
}

// ---- matching --------------------------------------------------------------------------------

TEST_F(SearchEngineTest, MatchesLabelsValuesAndIdentifiersCaseInsensitively) {
    auto byValue = node("AXTextField");
    byValue->summary.value = "my SAVED text";
    byValue->summary.label = "Notes";
    auto byIdentifier = node("AXButton", "Go");
    byIdentifier->summary.identifier = "saveButton";
    auto root =
        node("AXWindow", "W",
             {node("AXButton", "Save"), node("AXButton", "Save As"), node("AXButton", "Autosave"),
              node("AXButton", "Open"), byValue, byIdentifier});
    BackendResult r = run({root}, {{"text", "save"}});
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Save", "Save As", "Autosave", "Notes", "Go"}));
    EXPECT_EQ(r.data["visited"], 7);
}

TEST_F(SearchEngineTest, RoleFilterByTagOrRoleInAnyCase) {
    auto root = node("AXWindow", "W", {node("AXButton", "One"), node("AXLink", "Two")});
    for (const char* filter : {"button", "AXBUTTON", "axbutton"})
        EXPECT_EQ(labels(run({root}, {{"role", filter}})), (std::vector<std::string>{"One"}))
            << filter;
    EXPECT_EQ(labels(run({root}, {{"role", "any"}, {"limit", 2}})),
              (std::vector<std::string>{"W", "One"}));
}

TEST_F(SearchEngineTest, NeitherTextNorRoleMatchesNothing) {
    auto root = node("AXWindow", "W", {node("AXButton", "One")});
    BackendResult r = run({root}, json::object());
    EXPECT_EQ(r.data["count"], 0);
    EXPECT_EQ(r.data["visited"], 2);
}

TEST_F(SearchEngineTest, DisabledElementsAreNotReportedButEntered) {
    auto inner = node("AXButton", "Save inside");
    auto disabled = node("AXGroup", "Save group", {inner});
    disabled->summary.enabled = false;
    BackendResult r = run({node("AXWindow", "W", {disabled})}, {{"text", "save"}});
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Save inside"}));
}

TEST_F(SearchEngineTest, MenuBarsAreNeitherMatchedNorEntered) {
    auto item = node("AXMenuItem", "Save");
    auto bar = node("AXMenuBar", "Save menu", {item});
    BackendResult r = run({node("AXApplication", "App", {bar})}, {{"text", "save"}});
    EXPECT_EQ(r.data["count"], 0);
    EXPECT_EQ(r.data["visited"], 2);
    EXPECT_EQ(bar->counts->children, 0);
}

TEST_F(SearchEngineTest, VisibleOnlyNeedsBounds) {
    auto shown = node("AXButton", "Save shown");
    shown->bounds = platform::AXRect{{1, 2}, {3, 4}};
    auto hidden = node("AXButton", "Save hidden");
    BackendResult r =
        run({node("AXWindow", "W", {hidden, shown})}, {{"text", "save"}, {"visibleOnly", true}});
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Save shown"}));
}

TEST_F(SearchEngineTest, PreOrderDocumentOrderAcrossRootsWithoutDeduplication) {
    auto shared = node("AXButton", "Save shared");
    auto web = node("AXWebArea", "page", {shared});
    auto window =
        node("AXWindow", "W", {node("AXGroup", "g", {node("AXButton", "Save first")}), web});
    BackendResult r = run({web, window}, {{"text", "save"}});
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Save shared", "Save first", "Save shared"}));
}

// ---- bounds of the walk ----------------------------------------------------------------------

TEST_F(SearchEngineTest, DepthFortyIsExaminedButNotEntered) {
    auto deepest = node("AXButton", "Save 41");
    auto at40 = node("AXButton", "Save 40", {deepest});
    SearchNodePtr chain = at40;
    for (int d = 39; d >= 0; --d) chain = node("AXGroup", "g", {chain});
    BackendResult r = run({chain}, {{"text", "save"}});
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Save 40"}));
    EXPECT_EQ(at40->counts->children, 0);
    EXPECT_EQ(r.data["visited"], 41);
}

TEST_F(SearchEngineTest, VisitBudgetStopsTheWalk) {
    std::vector<SearchNodePtr> kids;
    for (int i = 0; i < 100; ++i) kids.push_back(node("AXStaticText", "t"));
    kids.push_back(node("AXButton", "Save"));
    BackendResult r = run({node("AXGroup", "g", kids)}, {{"text", "save"}, {"maxVisited", 50}});
    EXPECT_EQ(r.data["count"], 0);
    EXPECT_EQ(r.data["visited"], 50);
}

TEST_F(SearchEngineTest, LimitCountsTheFillingNode) {
    auto root =
        node("AXWindow", "W",
             {node("AXButton", "Save 1"), node("AXButton", "Save 2"), node("AXButton", "Save 3")});
    BackendResult r = run({root}, {{"text", "save"}, {"limit", 2}});
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Save 1", "Save 2"}));
    EXPECT_EQ(r.data["visited"], 3);
}

TEST_F(SearchEngineTest, DeadlineEndsTheWalkWithWhatWasFound) {
    std::vector<SearchNodePtr> kids;
    for (int i = 0; i < 20; ++i) {
        auto k = node("AXButton", "Save " + std::to_string(i));
        k->clock = &clock_;
        k->cost = 0.030;  // 30 ms each
        kids.push_back(k);
    }
    BackendResult r = run({node("AXGroup", "g", kids)}, {{"text", "save"}, {"budgetMs", 100}});
    ASSERT_TRUE(r.ok);
    // 0, 30, 60, 90 ms: four reads start before the deadline, the fifth does not.
    EXPECT_EQ(r.data["count"], 4);
    EXPECT_EQ(r.data["visited"], 5);
    EXPECT_GE(r.data["ms"].get<double>(), 100.0);
}

// A root whose predicate call takes a whole second.
struct SlowPredicateRoot final : SearchPredicateNode {
    explicit SlowPredicateRoot(ManualClock& c) : clock(c) {}
    int32_t nodePid() const override { return 42; }
    bool supportsSearchPredicate() override { return true; }
    std::pair<AXError, std::vector<SearchNodePtr>> runSearchPredicate(
        const platform::AXDictionary&) override {
        clock.advance(1.0);
        return {AXError::CannotComplete, {}};
    }
    SearchElementSummary readSummary() override { return {}; }
    std::optional<platform::AXRect> readBounds() override { return std::nullopt; }
    std::vector<SearchNodePtr> readChildrenForSearch() override { return {}; }
    std::optional<std::string> stableHandleId(StableHandlesRegistry&) override {
        return std::nullopt;
    }
    ManualClock& clock;
};

TEST_F(SearchEngineTest, DeadlinePassedBetweenRootsEndsThePredicatePhaseAndTheWalk) {
    auto second = node("AXWindow", "W");
    second->predicate = std::vector<SearchNodePtr>{node("AXButton", "Found")};
    BackendResult r = run({std::make_shared<SlowPredicateRoot>(clock_), second}, {{"text", "x"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(second->counts->predicates, 0);
    EXPECT_EQ(second->counts->summaries, 0);
    EXPECT_EQ(r.data["method"], "search_predicate_plus_dfs");
    EXPECT_EQ(r.data["visited"], 0);
}

// ---- cancellation ----------------------------------------------------------------------------

TEST_F(SearchEngineTest, CancelledBeforeStart) {
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    token->cancel();
    auto root = node("AXButton", "Save");
    BackendResult r = run({root}, {{"text", "save"}}, token);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_EQ(r.errorMessage, "ax_find aborted");
    EXPECT_EQ(r.data, (json{{"ok", false}, {"error", "aborted"}}));
    EXPECT_EQ(root->counts->summaries, 0);
}

TEST_F(SearchEngineTest, CancelledDuringTheWalkDropsWhatWasFound) {
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    auto later = node("AXButton", "Save later");
    later->onRead = [token] { token->cancel(); };
    auto root =
        node("AXWindow", "W", {node("AXButton", "Save early"), later, node("AXButton", "x")});
    BackendResult r = run({root}, {{"text", "save"}}, token);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_FALSE(r.data.contains("elements"));
}

TEST_F(SearchEngineTest, CancelledBetweenPredicateRoots) {
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    struct CancellingRoot final : SearchPredicateNode {
        daemon::CancelToken token;
        int32_t nodePid() const override { return 42; }
        bool supportsSearchPredicate() override { return true; }
        std::pair<AXError, std::vector<SearchNodePtr>> runSearchPredicate(
            const platform::AXDictionary&) override {
            token->cancel();
            return {AXError::CannotComplete, {}};
        }
        SearchElementSummary readSummary() override { return {}; }
        std::optional<platform::AXRect> readBounds() override { return std::nullopt; }
        std::vector<SearchNodePtr> readChildrenForSearch() override { return {}; }
        std::optional<std::string> stableHandleId(StableHandlesRegistry&) override {
            return std::nullopt;
        }
    };
    auto first = std::make_shared<CancellingRoot>();
    first->token = token;
    auto second = node("AXWebArea");
    second->predicate = std::vector<SearchNodePtr>{node("AXButton", "x")};
    BackendResult r = run({first, second}, {{"text", "x"}}, token);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_EQ(second->counts->predicates, 0);
}

// ---- reporting -------------------------------------------------------------------------------

TEST_F(SearchEngineTest, ElementRows) {
    auto n = node("AXButton", "Save");
    n->summary.identifier = "save-id";
    n->summary.value = "v";
    n->bounds = platform::AXRect{{10.25, -2.25}, {100.04, 20.05}};
    BackendResult r = run({n}, {{"text", "save"}});
    ASSERT_EQ(r.data["count"], 1);
    EXPECT_EQ(
        r.data["elements"][0],
        (json{{"index", 0},
              {"pid", 42},
              {"role", "AXButton"},
              {"tag", "button"},
              {"label", "Save"},
              {"x", 10.3},
              {"y", -2.3},
              {"w", 100.0},
              {"h", 20.1},
              {"enabled", true},
              {"handleId", "sh_42_1_1"},
              {"target",
               {{"source", "ax"}, {"pid", 42}, {"id", "sh_42_1_1"}, {"axIdentifier", "save-id"}}},
              {"identifier", "save-id"},
              {"value", "v"}}));
    EXPECT_TRUE(r.data["ms"].is_number());
}

TEST_F(SearchEngineTest, AbsentAndNonFiniteBoundsReadAsZero) {
    auto absent = node("AXButton", "Save a");
    auto infinite = node("AXButton", "Save b");
    const double inf = std::numeric_limits<double>::infinity();
    infinite->bounds = platform::AXRect{{inf, std::nan("")}, {-inf, 5}};
    auto noHandle = node("AXButton", "Save c");
    noHandle->handle = std::nullopt;
    BackendResult r = run({node("AXGroup", "g", {absent, infinite, noHandle})}, {{"text", "save"}});
    ASSERT_EQ(r.data["count"], 3);
    for (const char* k : {"x", "y", "w", "h"}) EXPECT_EQ(r.data["elements"][0][k], 0.0) << k;
    for (const char* k : {"x", "y", "w"}) EXPECT_EQ(r.data["elements"][1][k], 0.0) << k;
    EXPECT_EQ(r.data["elements"][1]["h"], 5.0);
    EXPECT_FALSE(r.data["elements"][2].contains("handleId"));
    EXPECT_FALSE(r.data["elements"][2].contains("target"));
    EXPECT_EQ(r.data["elements"][2]["h"], 0.0);
}

TEST_F(SearchEngineTest, ValuesAreCutTo120Characters) {
    auto n = node("AXTextField", "Save");
    std::string value;
    for (int i = 0; i < 300; ++i) value += "e\xCC\x81";  // e and a combining accent: one character
    n->summary.value = value;
    BackendResult r = run({n}, {{"text", "save"}});
    const std::string got = r.data["elements"][0]["value"];
    EXPECT_EQ(got, value.substr(0, 120 * 3));
}

// Whatever a hidden value holds, a guess at it and a wrong guess look the same.
TEST_F(SearchEngineTest, HiddenValuesAreNeverMatchedNorShown) {
    struct Row {
        const char* name;
        const char* role;
        const char* label;
        bool hidden;
    };
    for (const Row& row : {Row{"secure", "AXSecureTextField", "Login", true},
                           Row{"secretNamed", "AXTextField", "Password", true},
                           Row{"secureRoleOnly", "AXSecureTextField", "Login", false},
                           Row{"labelNamesSecret", "AXTextField", "Your passcode", false}}) {
        for (const std::string& guess : {SECRET, std::string("wrong guess")}) {
            auto field = node(row.role, row.label);
            field->summary.value = SECRET;
            field->summary.valueHidden = row.hidden;
            BackendResult r = run({node("AXWindow", "W", {field})}, {{"text", guess}});
            EXPECT_EQ(r.data["count"], 0) << row.name << " " << guess;
            EXPECT_EQ(r.data["visited"], 2) << row.name;
            const std::string text = r.data.dump();
            EXPECT_EQ(text.find(SECRET), std::string::npos) << row.name;
            // By role: reported without the value.
            r = run({node("AXWindow", "W", {field})}, {{"role", row.role}});
            ASSERT_EQ(r.data["count"], 1) << row.name;
            EXPECT_FALSE(r.data["elements"][0].contains("value")) << row.name;
            EXPECT_EQ(r.data.dump().find(SECRET), std::string::npos) << row.name;
            for (const char* k : {"x", "y", "w", "h"})
                EXPECT_NE(r.data["elements"][0][k], 13) << row.name;
        }
    }
}

// An application that answers the predicate as a browser does: every element whose label or
// value holds the text (hidden values too), or that matches whatever the text, in order, up to
// the limit it is given.
struct MatchingApp final : SearchPredicateNode {
    struct Candidate {
        std::shared_ptr<TestNode> node;
        bool matchesAnything = false;
    };
    int32_t nodePid() const override { return 42; }
    bool supportsSearchPredicate() override { return true; }
    std::pair<AXError, std::vector<SearchNodePtr>> runSearchPredicate(
        const platform::AXDictionary& dict) override {
        limits.push_back(dict.at("AXResultsLimit").integer().value_or(-1));
        auto given = dict.find("AXSearchText");
        const std::string text =
            given == dict.end() ? std::string() : ax::lowercased(*given->second.string());
        std::vector<SearchNodePtr> out;
        for (const Candidate& c : candidates) {
            if (static_cast<int64_t>(out.size()) >= limits.back()) break;
            const SearchElementSummary& s = c.node->summary;
            if (c.matchesAnything || ax::lowercased(s.label).find(text) != std::string::npos ||
                (s.value && ax::lowercased(*s.value).find(text) != std::string::npos))
                out.push_back(c.node);
        }
        return {AXError::Success, out};
    }
    SearchElementSummary readSummary() override { return {}; }
    std::optional<platform::AXRect> readBounds() override { return std::nullopt; }
    std::vector<SearchNodePtr> readChildrenForSearch() override { return {}; }
    std::optional<std::string> stableHandleId(StableHandlesRegistry&) override {
        return std::nullopt;
    }
    std::vector<Candidate> candidates;
    std::vector<int64_t> limits;
};

struct GuessCase {
    std::string name;
    std::string role;
    std::string label;
    bool hidden;      // what the node's own reading says
    int64_t limit;    // the query's
    int others;       // elements that match any text, after the field
    bool fieldFirst;  // the field comes before the others
};

void PrintTo(const GuessCase& c, std::ostream* os) {
    *os << c.name;
}

class PredicateGuesses : public SearchEngineTest, public ::testing::WithParamInterface<GuessCase> {
  protected:
    json answer(const std::string& guess, std::vector<int64_t>* limits = nullptr) {
        const GuessCase& c = GetParam();
        auto app = std::make_shared<MatchingApp>();
        auto field = node(c.role, c.label);
        field->summary.value = SECRET;
        field->summary.valueHidden = c.hidden;
        std::vector<MatchingApp::Candidate> others;
        for (int i = 0; i < c.others; ++i)
            others.push_back({node("AXLink", "Other " + std::to_string(i)), true});
        if (c.fieldFirst) app->candidates.push_back({field, false});
        app->candidates.insert(app->candidates.end(), others.begin(), others.end());
        if (!c.fieldFirst) app->candidates.push_back({field, false});
        BackendResult r = run({app}, {{"text", guess}, {"limit", c.limit}});
        EXPECT_TRUE(r.ok) << r.data;
        if (limits) *limits = app->limits;
        json d = r.data;
        d.erase("ms");
        for (json& e : d["elements"]) e.erase("handleId"), e.erase("target");
        EXPECT_EQ(d.dump().find(SECRET), std::string::npos) << d;
        EXPECT_EQ(d.dump().find(SECRET.substr(2, 6)), std::string::npos) << d;
        return d;
    }
};

// A right guess, a piece of it and a wrong one get one answer, however many other results the
// application's limit leaves room for.
TEST_P(PredicateGuesses, RightAndWrongGuessesAnswerTheSame) {
    const json wrong = answer("zz-not-it");
    EXPECT_EQ(answer(SECRET), wrong);
    EXPECT_EQ(answer(SECRET.substr(2, 6)), wrong);
    EXPECT_EQ(answer(SECRET.substr(0, 3)), wrong);
    const int64_t expected = std::min<int64_t>(GetParam().limit, GetParam().others);
    EXPECT_EQ(wrong["count"], expected) << wrong;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PredicateGuesses,
    ::testing::Values(
        GuessCase{"secure_alone", "AXSecureTextField", "Login", true, 20, 0, true},
        GuessCase{"secret_named_alone", "AXTextField", "Password", true, 20, 0, true},
        GuessCase{"label_names_secret", "AXTextField", "Your passcode", false, 20, 0, true},
        GuessCase{"secure_role_only", "AXSecureTextField", "Login", false, 20, 0, true},
        GuessCase{"first_under_a_full_limit", "AXTextField", "Password", true, 2, 3, true},
        GuessCase{"last_under_a_full_limit", "AXTextField", "Password", true, 2, 3, false},
        GuessCase{"limit_one", "AXSecureTextField", "Login", true, 1, 1, true},
        GuessCase{"room_for_all", "AXTextField", "Password", true, 10, 3, true}),
    [](const ::testing::TestParamInfo<GuessCase>& info) { return info.param.name; });

TEST_F(SearchEngineTest, AHiddenFieldFoundByItsNamesStays) {
    auto app = std::make_shared<MatchingApp>();
    auto field = node("AXTextField", "Password");
    field->summary.value = SECRET;
    field->summary.valueHidden = true;
    app->candidates.push_back({field, false});
    BackendResult r = run({app}, {{"text", "passw"}});
    EXPECT_EQ(r.data["method"], "search_predicate");
    ASSERT_EQ(labels(r), (std::vector<std::string>{"Password"}));
    EXPECT_FALSE(r.data["elements"][0].contains("value"));
}

TEST_F(SearchEngineTest, AnApplicationAnswerCutShortByHiddenMatchesIsAskedForMore) {
    auto app = std::make_shared<MatchingApp>();
    for (int i = 0; i < 2; ++i) {
        auto field = node("AXSecureTextField", "Login");
        field->summary.value = SECRET;
        field->summary.valueHidden = true;
        app->candidates.push_back({field, false});
    }
    for (int i = 0; i < 4; ++i) app->candidates.push_back({node("AXLink", "L"), true});
    BackendResult r = run({app}, {{"text", SECRET}, {"limit", 3}});
    EXPECT_EQ(r.data["count"], 3);
    // Asked for 3, two left out: asked for 5.
    EXPECT_EQ(app->limits, (std::vector<int64_t>{3, 5}));
    // Nothing left out: asked once.
    app->limits.clear();
    run({app}, {{"text", "nowhere"}, {"limit", 3}});
    EXPECT_EQ(app->limits, (std::vector<int64_t>{3}));
    // Without a text the application's choice stands.
    app->limits.clear();
    r = run({app}, {{"limit", 3}});
    EXPECT_EQ(r.data["count"], 3);
    EXPECT_EQ(app->limits, (std::vector<int64_t>{3}));
}

TEST_F(SearchEngineTest, PredicateResultsWithoutATextReportTheirBounds) {
    auto app = std::make_shared<MatchingApp>();
    auto link = node("AXLink", "L");
    link->bounds = platform::AXRect{{5, 6}, {7, 8}};
    app->candidates.push_back({link, true});
    BackendResult r = run({app}, {{"role", "link"}});
    ASSERT_EQ(r.data["count"], 1) << r.data;
    EXPECT_EQ(r.data["elements"][0]["w"], 7.0);
    EXPECT_EQ(r.data["elements"][0]["h"], 8.0);
}

// An application slow enough to use the whole budget is not asked again.
TEST_F(SearchEngineTest, TheDeadlineEndsTheAskingAgain) {
    struct SlowApp final : SearchPredicateNode {
        explicit SlowApp(MatchingApp& a, ManualClock& c) : app(a), clock(c) {}
        int32_t nodePid() const override { return 42; }
        bool supportsSearchPredicate() override { return true; }
        std::pair<AXError, std::vector<SearchNodePtr>> runSearchPredicate(
            const platform::AXDictionary& dict) override {
            clock.advance(0.4);
            return app.runSearchPredicate(dict);
        }
        SearchElementSummary readSummary() override { return {}; }
        std::optional<platform::AXRect> readBounds() override { return std::nullopt; }
        std::vector<SearchNodePtr> readChildrenForSearch() override { return {}; }
        std::optional<std::string> stableHandleId(StableHandlesRegistry&) override {
            return std::nullopt;
        }
        MatchingApp& app;
        ManualClock& clock;
    };
    MatchingApp app;
    auto field = node("AXSecureTextField", "Login");
    field->summary.value = SECRET;
    field->summary.valueHidden = true;
    app.candidates.push_back({field, false});
    app.candidates.push_back({node("AXLink", "L"), true});
    BackendResult r = run({std::make_shared<SlowApp>(app, clock_)},
                          {{"text", SECRET}, {"limit", 1}, {"budgetMs", 400}});
    EXPECT_EQ(app.limits, (std::vector<int64_t>{1}));
    EXPECT_EQ(r.data["count"], 0);
}

}  // namespace
}  // namespace trel::backends
