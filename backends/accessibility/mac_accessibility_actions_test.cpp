// The accessibility service's search and actions against the in-process simulated Mac: `axFind`
// with its refusals, roots, fresh browser prime and deadline; `axSemantic`, `pressAt`, `typeAt`,
// `typeFocus` and `axAction` with their diagnostics, handles and secure fields.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ax/ax_health.h"
#include "ax/text.h"
#include "backends/accessibility/browser_primer.h"
#include "backends/accessibility/mac_accessibility_backend.h"
#include "backends/accessibility/stable_handles.h"
#include "cli/lookup.h"
#include "dump/priming/priming.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;

const std::string SECRET = "s3cr3t-VALUE!";  // 13 characters

// Records what typing was asked for; every other input answers "unavailable".
class RecordingDriver final : public daemon::InputDriverBackend {
  public:
    BackendResult click(daemon::Point, std::string, int64_t, std::vector<std::string>) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult move(daemon::Point) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult drag(std::vector<daemon::Point>, std::string, daemon::CancelToken) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult mouseDown(daemon::Point, std::string) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult mouseUp(std::optional<daemon::Point>, std::string) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult scroll(daemon::Point, double, double, std::vector<std::string>) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult keyChord(std::string) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult holdKey(std::string, int64_t, daemon::CancelToken) override {
        return BackendResult::failure("unavailable", "x");
    }
    BackendResult typeText(std::string text, int64_t keyDelayMs, daemon::CancelToken) override {
        typed.emplace_back(text, keyDelayMs);
        return BackendResult::success({{"typed", text}});
    }
    std::vector<std::pair<std::string, int64_t>> typed;
};

json win(json children, const std::string& id = "win") {
    return {{"id", id},
            {"role", "AXWindow"},
            {"frame", {0, 0, 800, 600}},
            {"attrs", {{"AXTitle", "Doc"}}},
            {"children", std::move(children)}};
}

class AxActionsTest : public ::testing::Test {
  protected:
    void TearDown() override { awaitPrimers(); }
    static void awaitPrimers() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((dump::ElectronA11yPrimer::shared().pendingAsync() > 0 ||
                BrowserA11yPrimer::shared().pendingAsync() > 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    void load(json children, json app = json::object(), json world = json::object(),
              ManualClock* clock = nullptr) {
        awaitPrimers();
        mac_.reset();
        json a = {{"pid", pid_},
                  {"bundleId", "com.example.editor"},
                  {"name", "Editor"},
                  {"children", std::move(children)}};
        a.update(app);
        json w = {{"apps", json::array({a})}, {"front", pid_}};
        w.update(world);
        if (w["front"].is_null()) w.erase("front");
        auto m = InProcessMac::fromJSON(w.dump(), InProcessMac::Options{clock});
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::axErrorStreak = 0;
    }
    AXElement named(const std::string& name) {
        return mac_->withWorld([&](sim::World& w) { return *w.elementNamed(name); });
    }
    json journalOf(const std::string& kind) {
        json out = json::array();
        for (const json& e : mac_->journal())
            if (e["kind"] == kind) out.push_back(e);
        return out;
    }
    static void expectFailure(const BackendResult& r, const std::string& reason,
                              const std::string& message, const json& data) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, reason);
        EXPECT_EQ(r.errorMessage, message);
        EXPECT_EQ(r.data, data);
    }
    static void expectNoSecret(const BackendResult& r) {
        const std::string text = r.data.dump();
        EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
        EXPECT_EQ(text.find(ax::boundedTextVersion(SECRET)), std::string::npos) << text;
        std::function<void(const json&)> scan = [&](const json& v) {
            if (v.is_number_integer()) {
                EXPECT_NE(v.get<int64_t>(), 13) << text;
            }
            if (v.is_structured())
                for (const auto& item : v) scan(item);
        };
        scan(r.data);
    }

    int32_t pid_ = 701;
    std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
    MacAccessibilityBackend backend_{driver_};
    std::unique_ptr<InProcessMac> mac_;
};

// ---- axFind ------------------------------------------------------------------------------------

TEST_F(AxActionsTest, FindRefusals) {
    load(json::array({win(json::array())}));
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    token->cancel();
    expectFailure(backend_.axFind({{"text", "x"}}, token), "aborted", "ax_find aborted",
                  {{"ok", false}, {"error", "aborted"}});
    expectFailure(backend_.axFind({{"text", "x"}, {"pid", 4242}}, nullptr), "unavailable",
                  "No running app for pid 4242", {{"ok", false}, {"error", "no-running-app"}});
    expectFailure(backend_.axFind({{"pid", 4294967296LL}}, nullptr), "invalid_params",
                  "invalid-pid", {{"ok", false}, {"error", "invalid-pid"}});
    load(json::array({win(json::array())}), json::object(), {{"front", nullptr}});
    expectFailure(backend_.axFind({{"text", "x"}}, nullptr), "unavailable", "no-frontmost",
                  {{"ok", false}, {"error", "no-frontmost"}});
}

TEST_F(AxActionsTest, FindWalksTheFrontWindowAndHandsOutHandles) {
    load(json::array({win({{{"id", "save"},
                            {"role", "AXButton"},
                            {"frame", {10, 20, 80, 24}},
                            {"actions", {"AXPress"}},
                            {"attrs", {{"AXTitle", "Save"}}}},
                           {{"id", "pw"},
                            {"role", "AXSecureTextField"},
                            {"attrs", {{"AXValue", SECRET}, {"AXTitle", "Login"}}}}})}));
    BackendResult r = backend_.axFind({{"text", "save"}}, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["method"], "dfs_fallback");
    ASSERT_EQ(r.data["count"], 1);
    const json e = r.data["elements"][0];
    EXPECT_EQ(e["label"], "Save");
    EXPECT_EQ(e["x"], 10.0);
    EXPECT_EQ(e["w"], 80.0);
    const std::string handle = e["handleId"];
    EXPECT_EQ(StableHandlesRegistry::shared().resolve(pid_, handle), named("save"));
    EXPECT_EQ(e["target"]["id"], handle);

    // The handle acts.
    BackendResult pressed = backend_.axAction("press", {{"handleId", handle}, {"pid", pid_}}, {});
    ASSERT_TRUE(pressed.ok) << pressed.data;
    EXPECT_EQ(pressed.data["method"], "axpress");
    EXPECT_EQ(journalOf("perform").size(), 1u);

    // A guess at the secure field's value, right or wrong, finds nothing and shows nothing.
    for (const std::string& guess : {SECRET, std::string("nope")}) {
        BackendResult g = backend_.axFind({{"text", guess}}, nullptr);
        EXPECT_EQ(g.data["count"], 0);
        expectNoSecret(g);
    }
    BackendResult byRole = backend_.axFind({{"role", "AXSecureTextField"}}, nullptr);
    ASSERT_EQ(byRole.data["count"], 1);
    EXPECT_FALSE(byRole.data["elements"][0].contains("value"));
    expectNoSecret(byRole);
}

TEST_F(AxActionsTest, FindThroughAWebAreaPredicate) {
    load(json::array({win(
        {{{"id", "web"},
          {"role", "AXWebArea"},
          {"searchPredicate", true},
          {"children",
           {{{"id", "link"}, {"role", "AXLink"}, {"attrs", {{"AXTitle", "Docs"}}}},
            {{"id", "b"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "Docs button"}}}}}}}})}));
    BackendResult r = backend_.axFind({{"text", "docs"}, {"role", "link"}, {"pid", pid_}}, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["method"], "search_predicate");
    EXPECT_EQ(r.data["visited"], 0);
    ASSERT_EQ(r.data["count"], 1);
    EXPECT_EQ(r.data["elements"][0]["label"], "Docs");
    const json asked = journalOf("search-predicate");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0]["predicate"].dump().find("AXLinkSearchKey"), std::string::npos) << asked;
}

TEST_F(AxActionsTest, FindAfterAFreshGeckoPrimeWaitsAndLooksForRootsAgain) {
    pid_ = 731;  // the primer remembers processes for the whole test program
    const json page = {
        {"id", "page"},
        {"role", "AXWebArea"},
        {"searchPredicate", true},
        {"children", {{{"id", "go"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "Go there"}}}}}}};
    load(json::array({win(json::array())}),
         {{"bundleId", "org.mozilla.firefox"},
          {"settable", {"AXEnhancedUserInterface"}},
          {"attrs", {{"AXEnhancedUserInterface", false}}},
          {"onSet",
           {{"AXEnhancedUserInterface", {{{"after", 100}, {"add", page}, {"to", "win"}}}}}}});
    BackendResult r = backend_.axFind({{"text", "go"}}, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["method"], "search_predicate") << r.data;
    EXPECT_EQ(r.data["count"], 1);
    EXPECT_EQ(journalOf("set").size(), 1u);
}

TEST_F(AxActionsTest, FindCancelledDuringTheWaitAnswersAborted) {
    pid_ = 732;
    load(json::array({win(json::array())}), {{"bundleId", "org.mozilla.firefox"},
                                             {"settable", {"AXEnhancedUserInterface"}},
                                             {"attrs", {{"AXEnhancedUserInterface", false}}}});
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    // Cancels once the switch is on, that is while the search waits for the browser.
    std::thread canceller([this, token] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (journalOf("set").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        token->cancel();
    });
    BackendResult r = backend_.axFind({{"text", "go"}}, token);
    canceller.join();
    EXPECT_EQ(r.reason, "aborted");
}

TEST_F(AxActionsTest, FindStopsAtItsDeadlineOnASlowApplication) {
    ManualClock clock;
    json buttons = json::array();
    for (int i = 0; i < 20; ++i)
        buttons.push_back({{"role", "AXButton"},
                           {"elementLatencyMs", 30},
                           {"attrs", {{"AXTitle", "Save " + std::to_string(i)}}}});
    // Below the depth where roots are looked for, so only the walk meets the slow buttons.
    json nest = {{"role", "AXGroup"}, {"children", buttons}};
    for (int d = 0; d < 7; ++d) nest = {{"role", "AXGroup"}, {"children", {nest}}};
    load(json::array({win({nest})}), json::object(), json::object(), &clock);
    BackendResult r = backend_.axFind({{"text", "save"}, {"budgetMs", 100}}, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_GT(r.data["count"].get<int>(), 0);
    EXPECT_LT(r.data["count"].get<int>(), 20);
    EXPECT_LT(r.data["visited"].get<int>(), 21);
    // Only the node being read when the budget ran out (its summary and its children) goes past
    // it; the results are reported from what the walk read.
    EXPECT_GE(r.data["ms"].get<double>(), 100.0);
    EXPECT_LE(r.data["ms"].get<double>(), 100.0 + 2 * 30.0);
}

// ---- axSemantic --------------------------------------------------------------------------------

json stepper() {
    return {
        {"id", "group"},
        {"role", "AXGroup"},
        {"frame", {0, 0, 400, 300}},
        {"actions", {"AXIncrement"}},
        {"children",
         {{{"id", "label"}, {"role", "AXStaticText"}, {"frame", {10, 10, 50, 20}}},
          {{"id", "disclosure"},
           {"role", "AXDisclosureTriangle"},
           {"frame", {100, 10, 20, 20}},
           {"settable", {"AXExpanded"}},
           {"attrs", {{"AXExpanded", true}}}},
          {{"id", "text"},
           {"role", "AXTextField"},
           {"frame", {10, 100, 200, 20}},
           {"settable", {"AXSelectedTextRange"}},
           {"attrs", {{"AXValue", "one two one"}, {"AXSelectedTextRange", {{"range", {0, 0}}}}}}},
          {{"id", "pw"},
           {"role", "AXSecureTextField"},
           {"frame", {10, 140, 200, 20}},
           {"attrs", {{"AXValue", SECRET}}}},
          {{"id", "named"},
           {"role", "AXTextField"},
           {"frame", {10, 180, 200, 20}},
           {"attrs", {{"AXValue", SECRET}, {"AXPlaceholderValue", "Password"}}}},
          {{"id", "stuck"},
           {"role", "AXTextField"},
           {"frame", {10, 220, 200, 20}},
           {"fail", {{"AXSelectedTextRange", -25200}}},
           {"settable", {"AXSelectedTextRange"}},
           {"attrs", {{"AXValue", "find me"}}}}}}};
}

TEST_F(AxActionsTest, SemanticRefusalsInOrder) {
    load(json::array({win({stepper()})}));
    expectFailure(backend_.axSemantic({20, 20}, "Increment", std::nullopt), "invalid_params",
                  "unsupported-operation", {{"ok", false}, {"error", "unsupported-operation"}});
    expectFailure(backend_.axSemantic({5000, 5000}, "set_expanded", std::nullopt), "unavailable",
                  "hittest-failed", {{"ok", false}, {"error", "hittest-failed"}});
    for (auto arg : {std::optional<std::string>(), std::optional<std::string>("yes"),
                     std::optional<std::string>("True")})
        expectFailure(backend_.axSemantic({110, 20}, "set_expanded", arg), "invalid_params",
                      "boolean-required", {{"ok", false}, {"error", "boolean-required"}});
    for (auto arg : {std::optional<std::string>(), std::optional<std::string>(""),
                     std::optional<std::string>(std::string(513, 'a'))})
        expectFailure(backend_.axSemantic({20, 110}, "select_text", arg), "invalid_params",
                      "text-required", {{"ok", false}, {"error", "text-required"}});
    mac_->withWorld([](sim::World& w) { w.permissions().accessibility = false; });
    expectFailure(backend_.axSemantic({20, 20}, "nonsense", std::nullopt), "permission_denied",
                  "not-trusted", {{"ok", false}, {"error", "not-trusted"}});
}

TEST_F(AxActionsTest, SemanticOperationsActOnTheFirstCandidateThatTakesThem) {
    load(json::array({win({stepper()})}));
    BackendResult up = backend_.axSemantic({20, 20}, "increment", std::nullopt);
    EXPECT_TRUE(up.ok) << up.data;
    EXPECT_EQ(journalOf("perform")[0]["element"], "group");

    EXPECT_TRUE(backend_.axSemantic({110, 20}, "set_expanded", "false").ok);
    EXPECT_EQ(journalOf("set").back()["attribute"], "AXExpanded");

    EXPECT_TRUE(backend_.axSemantic({20, 110}, "select_text", "one").ok);
    const json set = journalOf("set").back();
    EXPECT_EQ(set["attribute"], "AXSelectedTextRange");
    EXPECT_EQ(set["value"], json({{"range", {0, 3}}}));
}

TEST_F(AxActionsTest, SemanticFailureDiagnostics) {
    load(json::array({win({stepper()})}));
    BackendResult r = backend_.axSemantic({20, 20}, "decrement", std::nullopt);
    // label, group, window, application: the chain ends before six.
    const std::string message = "semantic-operation-failed;hitPid=701;candidates=4";
    expectFailure(r, "unavailable", message,
                  {{"ok", false},
                   {"error", message},
                   {"diagnostic", {{"candidateCount", 4}, {"hitPid", 701}}}});

    r = backend_.axSemantic({20, 110}, "select_text", "absent");
    const std::string select =
        "semantic-operation-failed;hitPid=701;candidates=4;argUtf16=6;textCandidates=1;matches=0";
    EXPECT_EQ(r.errorMessage, select);
    EXPECT_EQ(r.data["diagnostic"], json({{"candidateCount", 4},
                                          {"hitPid", 701},
                                          {"argumentUtf16Length", 6},
                                          {"textCandidateCount", 1},
                                          {"matchingCandidateCount", 0}}));

    r = backend_.axSemantic({20, 230}, "select_text", "me");
    EXPECT_EQ(r.errorMessage,
              "semantic-operation-failed;hitPid=701;candidates=4;argUtf16=2;textCandidates=1;"
              "matches=1;setAX=-25200");
    EXPECT_EQ(r.data["diagnostic"]["lastSetError"], -25200);
}

TEST_F(AxActionsTest, SemanticIncrementWithSixCandidates) {
    json chain = {{"id", "leaf"}, {"role", "AXStaticText"}, {"frame", {10, 10, 10, 10}}};
    for (int i = 0; i < 6; ++i)
        chain = {{"role", "AXGroup"}, {"frame", {0, 0, 100, 100}}, {"children", {chain}}};
    load(json::array({win({chain})}));
    BackendResult r = backend_.axSemantic({12, 12}, "increment", std::nullopt);
    EXPECT_EQ(r.errorMessage, "semantic-operation-failed;hitPid=701;candidates=6");
}

TEST_F(AxActionsTest, SelectTextInASecretFieldAnswersTheSameForAnyGuess) {
    load(json::array({win({stepper()})}));
    for (double y : {150.0, 190.0}) {
        for (const std::string& guess : {SECRET, std::string("wrong")}) {
            BackendResult r = backend_.axSemantic({20, y}, "select_text", guess);
            expectFailure(r, "permission_denied", "secure-field",
                          {{"ok", false}, {"error", "secure-field"}});
        }
    }
    EXPECT_EQ(journalOf("set").size(), 0u);
}

// ---- pressAt, typeAt ---------------------------------------------------------------------------

TEST_F(AxActionsTest, PressAtPressesTheButtonAroundAText) {
    load(json::array(
        {win({{{"id", "ok"},
               {"role", "AXButton"},
               {"frame", {10, 10, 100, 30}},
               {"actions", {"AXPress"}},
               {"attrs", {{"AXTitle", "OK"}}},
               {"children",
                {{{"id", "oktext"}, {"role", "AXStaticText"}, {"frame", {20, 15, 40, 20}}}}}},
              {{"id", "picker"},
               {"role", "AXMenuItem"},
               {"frame", {10, 100, 100, 30}},
               {"actions", {"AXPick"}}},
              {{"id", "plain"}, {"role", "AXStaticText"}, {"frame", {300, 300, 10, 10}}}})}));
    BackendResult r = backend_.pressAt({25, 20}, std::nullopt);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["method"], "axpress");
    EXPECT_EQ(r.data["hit"], json({{"role", "button"}, {"label", "OK"}}));
    EXPECT_EQ(journalOf("perform")[0]["element"], "ok");

    r = backend_.pressAt({20, 110}, std::nullopt);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(journalOf("perform")[1]["action"], "AXPick");

    expectFailure(backend_.pressAt({305, 305}, std::nullopt), "unavailable", "press--25206",
                  {{"ok", false}, {"error", "press--25206"}});
    expectFailure(backend_.pressAt({5000, 5000}, std::nullopt), "unavailable", "hittest-failed",
                  {{"ok", false}, {"error", "hittest-failed"}});
}

TEST_F(AxActionsTest, TypeAtSetsTheFieldAroundALabel) {
    load(json::array({win(
        {{{"id", "field"},
          {"role", "AXTextField"},
          {"frame", {10, 10, 200, 30}},
          {"settable", {"AXValue", "AXFocused"}},
          {"attrs", {{"AXValue", ""}, {"AXFocused", false}}},
          {"children", {{{"id", "inner"}, {"role", "AXStaticText"}, {"frame", {20, 15, 40, 20}}}}}},
         {{"id", "plain"}, {"role", "AXStaticText"}, {"frame", {300, 300, 10, 10}}}})}));
    BackendResult r = backend_.typeAt({25, 20}, "hello", std::nullopt);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, json({{"ok", true}, {"method", "axvalue"}, {"focused", true}}));
    const json sets = journalOf("set");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["attribute"], "AXValue");  // the value before the focus
    EXPECT_EQ(sets[1]["attribute"], "AXFocused");

    expectFailure(
        backend_.typeAt({305, 305}, "x", std::nullopt), "unavailable", "axvalue-unsupported",
        {{"ok", false}, {"method", "axvalue-unsupported"}, {"error", "axvalue-unsupported"}});
    expectFailure(backend_.typeAt({5000, 5000}, "x", std::nullopt), "unavailable", "hittest-failed",
                  {{"ok", false}, {"method", "axvalue-unsupported"}, {"error", "hittest-failed"}});
}

// ---- typeFocus ---------------------------------------------------------------------------------

TEST_F(AxActionsTest, TypeFocusTypesIntoAnEditableFocusThroughTheRawDriver) {
    load(json::array({win({{{"id", "f"}, {"role", "AXTextField"}}})}), {{"focused", "f"}});
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    BackendResult r = backend_.typeFocus("hi", token);
    EXPECT_EQ(r.data, json({{"ok", true}, {"typed", "hi"}}));
    ASSERT_EQ(driver_->typed.size(), 1u);
    EXPECT_EQ(driver_->typed[0], (std::pair<std::string, int64_t>{"hi", 0}));
}

TEST_F(AxActionsTest, TypeFocusRefusals) {
    struct Row {
        const char* name;
        json element;
        const char* reason;
        const char* message;
    };
    for (const Row& row :
         {Row{"secureRole",
              {{"id", "f"}, {"role", "AXSecureTextField"}},
              "permission_denied",
              "secure-field"},
          Row{"secureSubrole",
              {{"id", "f"}, {"role", "AXTextField"}, {"subrole", "AXSecureTextField"}},
              "permission_denied",
              "secure-field"},
          Row{"notEditable",
              {{"id", "f"}, {"role", "AXButton"}},
              "unavailable",
              "focused-not-editable"}}) {
        load(json::array({win({row.element})}), {{"focused", "f"}});
        expectFailure(backend_.typeFocus(SECRET, nullptr), row.reason, row.message,
                      {{"ok", false}, {"error", row.message}});
    }
    EXPECT_TRUE(driver_->typed.empty());
    load(json::array({win(json::array())}));
    expectFailure(backend_.typeFocus("x", nullptr), "unavailable", "no-focused-element",
                  {{"ok", false}, {"error", "no-focused-element"}});
    load(json::array({win(json::array())}), json::object(), {{"front", nullptr}});
    expectFailure(backend_.typeFocus("x", nullptr), "unavailable", "no-frontmost",
                  {{"ok", false}, {"error", "no-frontmost"}});
    EXPECT_TRUE(driver_->typed.empty());
}

// ---- axAction ----------------------------------------------------------------------------------

json actionWindow() {
    return win({{{"id", "b"},
                 {"role", "AXButton"},
                 {"frame", {10, 10, 100, 30}},
                 {"settable", {"AXFocused", "AXValue"}},
                 {"attrs", {{"AXTitle", "Go"}, {"AXValue", "v"}}},
                 {"actions", {"AXPress", "AXShowMenu", "AXRaise", "AXShowDefaultUI"}}},
                {{"id", "f"},
                 {"role", "AXTextField"},
                 {"frame", {10, 100, 200, 30}},
                 {"settable", {"AXValue", "AXFocused"}},
                 {"attrs", {{"AXValue", "old"}}}},
                {{"id", "dead"}, {"role", "AXStaticText"}, {"frame", {10, 200, 50, 20}}}});
}

TEST_F(AxActionsTest, ActionWordsOnAHandle) {
    load(json::array({actionWindow()}));
    const std::string h = StableHandlesRegistry::shared().handleId(pid_, named("b"));
    struct Row {
        const char* action;
        json result;
        const char* performed;  // nullptr: a set
    };
    for (const Row& row :
         {Row{"press",
              {{"ok", true}, {"method", "axpress"}, {"hit", {{"role", "button"}, {"label", "Go"}}}},
              "AXPress"},
          Row{"PRESS",
              {{"ok", true}, {"method", "axpress"}, {"hit", {{"role", "button"}, {"label", "Go"}}}},
              "AXPress"},
          Row{"AXPress",
              {{"ok", true}, {"method", "axpress"}, {"hit", {{"role", "button"}, {"label", "Go"}}}},
              "AXPress"},
          Row{"focus", {{"ok", true}, {"method", "focus"}}, nullptr},
          Row{"showMenu", {{"ok", true}, {"method", "axshowmenu"}}, "AXShowMenu"},
          Row{"raise", {{"ok", true}, {"method", "axraise"}}, "AXRaise"},
          Row{"AXShowDefaultUI",
              {{"ok", true}, {"method", "AXShowDefaultUI"}},
              "AXShowDefaultUI"}}) {
        const size_t before = mac_->journal().size();
        BackendResult r = backend_.axAction(row.action, {{"handleId", h}, {"pid", pid_}}, {});
        EXPECT_EQ(r.data, row.result) << row.action;
        const auto after = mac_->journal();
        ASSERT_EQ(after.size(), before + 1) << row.action;
        if (row.performed) {
            EXPECT_EQ(after.back()["action"], row.performed) << row.action;
        } else {
            EXPECT_EQ(after.back()["attribute"], "AXFocused") << row.action;
        }
    }
    // Without a pid the front application's is used.
    EXPECT_TRUE(backend_.axAction("press", {{"handleId", h}}, {}).ok);
    expectFailure(backend_.axAction("axshowdefaultui", {{"handleId", h}, {"pid", pid_}}, {}),
                  "unavailable", "axaction-failed", {{"ok", false}, {"error", "unavailable"}});
}

TEST_F(AxActionsTest, SetValueWithAndWithoutFallBack) {
    load(json::array({actionWindow()}));
    const std::string field = StableHandlesRegistry::shared().handleId(pid_, named("f"));
    BackendResult r = backend_.axAction("setvalue", {{"handleId", field}, {"pid", pid_}}, {});
    EXPECT_EQ(r.data, json({{"ok", true}, {"method", "axvalue"}, {"focused", false}}));
    EXPECT_EQ(journalOf("set").back()["value"], "");  // no "value" option sets ""
    EXPECT_EQ(journalOf("set").size(), 1u);           // no focus set

    const std::string dead = StableHandlesRegistry::shared().handleId(pid_, named("dead"));
    expectFailure(
        backend_.axAction("setvalue", {{"handleId", dead}, {"pid", pid_}}, {{"value", "x"}}),
        "unavailable", "axvalue-unsupported", {{"ok", false}, {"error", "unavailable"}});
    // With a point, the element there takes the value as typeAt sets it (focus included).
    r = backend_.axAction("setvalue", {{"handleId", dead}, {"pid", pid_}, {"x", 20}, {"y", 110}},
                          {{"value", "new"}});
    EXPECT_EQ(r.data, json({{"ok", true}, {"method", "axvalue"}, {"focused", true}}));
}

TEST_F(AxActionsTest, PressFailingFallsBackToThePoint) {
    load(json::array({actionWindow()}));
    const std::string dead = StableHandlesRegistry::shared().handleId(pid_, named("dead"));
    expectFailure(backend_.axAction("press", {{"handleId", dead}, {"pid", pid_}}, {}),
                  "unavailable", "press-failed", {{"ok", false}, {"error", "unavailable"}});
    BackendResult r =
        backend_.axAction("press", {{"handleId", dead}, {"pid", pid_}, {"x", 20}, {"y", 20}}, {});
    EXPECT_EQ(r.data["method"], "axpress");
    EXPECT_EQ(r.data["hit"]["label"], "Go");
}

TEST_F(AxActionsTest, StaleHandlesAndPoints) {
    load(json::array({actionWindow()}));
    for (json target : {json{{"handleId", "sh_701_dead_999999"}, {"pid", pid_}},
                        json{{"handleId", ""}}, json{{"x", 20}}, json::object()})
        expectFailure(backend_.axAction("press", target, {}), "invalid_params",
                      "Missing target handleId or x/y",
                      {{"ok", false}, {"error", "invalid_params"}});
    // A handle issued for another pid does not resolve for this one.
    const std::string h = StableHandlesRegistry::shared().handleId(pid_, named("b"));
    expectFailure(backend_.axAction("press", {{"handleId", h}, {"pid", pid_ + 1}}, {}),
                  "invalid_params", "Missing target handleId or x/y",
                  {{"ok", false}, {"error", "invalid_params"}});
    BackendResult r = backend_.axAction(
        "press", {{"handleId", "sh_701_dead_999999"}, {"pid", pid_}, {"x", 20.5}, {"y", 20}}, {});
    EXPECT_EQ(r.data["method"], "axpress");
    expectFailure(backend_.axAction("press", {{"x", 5000}, {"y", 5000}}, {}), "unavailable",
                  "hittest-failed", {{"ok", false}, {"error", "unavailable"}});
    for (json pid : {json(2147483648LL), json(-2147483649LL), json(1e12)})
        expectFailure(
            backend_.axAction("press", {{"handleId", h}, {"pid", pid}, {"x", 20}, {"y", 20}}, {}),
            "invalid_params", "pid out of range", {{"ok", false}, {"error", "invalid_params"}});
}

}  // namespace
}  // namespace trel::backends
