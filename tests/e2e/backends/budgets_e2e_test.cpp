// Every daemon method with a budget answers within it through the real `trel-ax daemon`, against
// an application of trel-sim that answers slowly (50 to 200 ms a request, under its time-outs)
// or not at all: the wall time from request to reply stays within the budget and one messaging
// time-out (10 % more for a loaded machine, never more), the answer is the time-out or partial
// one, and nothing is left half done (a button or key released, a panel left as found). A cancel
// from the same connection, sent while the method is at work, is answered as one within the same
// bound, also when the application hangs half way through.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/daemon/daemon_on_sim.h"
#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int PID = 701;
// What a loaded machine may add to a bound, and never more.
constexpr double LOAD_ALLOWANCE = 1.10;
// The messaging time-outs the methods' first requests use (the web text and panel searches, the
// search roots, the command-line dump's), and the shortest of the daemon's reads for the methods
// that ask the application nothing.
constexpr double PANEL_TIMEOUT_S = 0.35;
constexpr double ROOTS_TIMEOUT_S = 0.25;
constexpr double DUMP_TIMEOUT_S = 0.5;
constexpr double INPUT_UNIT_S = 0.25;

enum class Tree { Web, SlowGroup, Panel, Controls };
enum class Health { Slow, Hung };

// A window full of elements that hold no web area: a web-text search visits all it may.
json webTree() {
    json groups = json::array();
    for (int i = 0; i < 60; ++i) {
        json texts = json::array();
        for (int j = 0; j < 2; ++j)
            texts.push_back({{"role", "AXStaticText"},
                             {"frame", {10 + 5 * j, 10 + 9 * i, 4, 8}},
                             {"attrs", {{"AXValue", "line " + std::to_string(i)}}}});
        groups.push_back({{"role", "AXGroup"}, {"children", texts}});
    }
    return {{"id", "win"},
            {"role", "AXWindow"},
            {"frame", {0, 0, 800, 600}},
            {"attrs", {{"AXTitle", "Page"}}},
            {"children", groups}};
}

// One group that takes 4 s to answer any request.
json slowGroupTree() {
    return {{"id", "win"},
            {"role", "AXWindow"},
            {"frame", {0, 0, 800, 600}},
            {"children",
             {{{"id", "slowGroup"},
               {"role", "AXGroup"},
               {"elementLatencyMs", 4000},
               {"children",
                {{{"role", "AXButton"},
                  {"frame", {10, 10, 60, 20}},
                  {"attrs", {{"AXTitle", "OK"}}}}}}}}}};
}

// A save sheet whose buttons come after many other elements, so that telling it is a panel
// takes many requests; Cancel takes it away.
json panelTree() {
    json inside = json::array();
    for (int i = 0; i < 40; ++i)
        inside.push_back({{"role", "AXStaticText"}, {"attrs", {{"AXValue", "row"}}}});
    inside.push_back({{"id", "cancelButton"},
                      {"role", "AXButton"},
                      {"attrs", {{"AXTitle", "Cancel"}}},
                      {"actions", {{"AXPress", {{{"remove", "panel"}}}}}}});
    inside.push_back(
        {{"role", "AXButton"}, {"attrs", {{"AXTitle", "Save"}}}, {"actions", {"AXPress"}}});
    return {{"id", "doc"},
            {"role", "AXWindow"},
            {"frame", {0, 0, 800, 600}},
            {"attrs", {{"AXTitle", "Untitled"}}},
            {"children",
             {{{"id", "panel"},
               {"role", "AXSheet"},
               {"attrs", {{"AXTitle", "Save"}}},
               {"children", inside}}}}};
}

// Many controls a dump reports.
json controlsTree() {
    json buttons = json::array();
    for (int i = 0; i < 40; ++i)
        buttons.push_back({{"role", "AXButton"},
                           {"frame", {10, 10 + 12 * i, 80, 10}},
                           {"attrs", {{"AXTitle", "Button " + std::to_string(i)}}},
                           {"actions", {"AXPress"}}});
    return {{"id", "win"},
            {"role", "AXWindow"},
            {"frame", {0, 0, 800, 600}},
            {"attrs", {{"AXTitle", "Tools"}}},
            {"children", buttons}};
}

json world(Tree tree, Health health, double latencyMs) {
    json window = tree == Tree::Web         ? webTree()
                  : tree == Tree::SlowGroup ? slowGroupTree()
                  : tree == Tree::Panel     ? panelTree()
                                            : controlsTree();
    json app = {{"pid", PID},
                {"bundleId", "com.example.slowpoke"},
                {"name", "Slowpoke"},
                {"children", {window}}};
    if (health == Health::Hung)
        app["unresponsive"] = true;
    else if (latencyMs > 0)
        app["latencyMs"] = latencyMs;
    return {{"apps", {app}}, {"front", PID}};
}

json dragPoints() {
    json points = json::array();
    for (int i = 0; i < 2000; ++i) points.push_back({{"x", 100 + i % 300}, {"y", 100 + i / 300}});
    return points;
}

struct BudgetCase {
    std::string name;
    std::string method;
    json params;
    std::optional<int64_t> timeoutMs;  // the request line's own
    Tree tree;
    Health health;
    double latencyMs;  // of the slow application
    double budgetS;    // what bounds the call
    double oneTimeoutS;
    // The reply: an error reason, or "" for a result.
    std::string reason;
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

class DaemonBudgets : public DaemonOnSimTest {
  protected:
    // One request line; its reply and the wall time from sending it.
    std::optional<json> timed(const BudgetCase& c, int id, double* seconds) {
        json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", c.method}, {"params", c.params}};
        if (c.timeoutMs) request["timeoutMs"] = *c.timeoutMs;
        const auto sent = Clock::now();
        auto reply = client_->call(request, std::chrono::milliseconds(60000));
        *seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        return reply;
    }
    // Posted events of a type (1 left down, 2 left up, 6 left dragged, 10 key down, 11 key up).
    size_t posted(int type) {
        size_t n = 0;
        for (const json& e : journal("post-event"))
            if (e.contains("event") && e["event"].value("type", -1) == type) ++n;
        return n;
    }
    bool panelThere() {
        auto r = sim_->control().send({{"op", "world.element"}, {"element", "panel"}});
        return r.ok() && r->value("ok", false);
    }
    // What is left behind: a drag's button and a hold's keys are up again, a panel the call did
    // not dismiss is where it was.
    void nothingHalfDone(const BudgetCase& c) {
        if (c.method == "left_click_drag") {
            EXPECT_EQ(posted(1), 1u);
            EXPECT_EQ(posted(2), 1u) << "the button is released";
        } else if (c.method == "hold_key") {
            EXPECT_EQ(posted(10), posted(11)) << "every key held is released";
        } else if (c.method == "dialog_file") {
            EXPECT_TRUE(panelThere()) << "the panel is left as found";
            EXPECT_TRUE(journal("perform").empty());
        }
    }
};

class DaemonBudgetRows : public DaemonBudgets, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(DaemonBudgetRows, AnswersWithinItsBudget) {
    const BudgetCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(world(c.tree, c.health, c.latencyMs)));
    double seconds = 0;
    auto reply = timed(c, 1, &seconds);
    ASSERT_TRUE(reply) << c.method << " gave no reply";
    std::cout << "[ wall ] " << c.name << ": " << static_cast<int64_t>(seconds * 1000) << " ms\n";
    EXPECT_LE(seconds, (c.budgetS + c.oneTimeoutS) * LOAD_ALLOWANCE) << *reply;
    if (c.reason.empty()) {
        ASSERT_TRUE(reply->contains("result")) << *reply;
    } else {
        ASSERT_TRUE(reply->contains("error")) << *reply;
        EXPECT_EQ((*reply)["error"]["reason"], c.reason) << *reply;
    }
    if (c.method == "dump") {
        EXPECT_EQ((*reply)["result"]["partial"], true) << *reply;
    } else if (c.method == "ax_find") {
        EXPECT_EQ((*reply)["result"]["count"], 0) << *reply;
    }
    nothingHalfDone(c);
}

std::vector<BudgetCase> budgetCases() {
    const json web = {{"pid", PID}};
    const json find = {{"pid", PID}, {"text", "OK"}};
    const json cancelPanel = {{"pid", PID}, {"op", "cancel"}};
    const json dump = {{"pid", PID}, {"allowLazyA11y", false}};
    const json drag = {{"points", dragPoints()}};
    const json hold = {{"key", "a"}, {"durationMs", 5000}};
    auto with = [](json p, const char* key, int64_t value) {
        p[key] = value;
        return p;
    };
    std::vector<BudgetCase> rows;
    for (Health h : {Health::Slow, Health::Hung}) {
        const std::string how = h == Health::Slow ? "slow" : "hung";
        rows.push_back({"text_markers " + how, "text_markers", web, 1000, Tree::Web, h, 50, 1.0,
                        PANEL_TIMEOUT_S, "timeout"});
        rows.push_back({"dialog_file " + how + " at 250", "dialog_file",
                        with(cancelPanel, "timeoutMs", 250), std::nullopt, Tree::Panel, h, 60, 0.25,
                        PANEL_TIMEOUT_S, "timeout"});
        // Within a time-out longer than its own two first reads, a hung application's windows
        // read as none: no panel, in time.
        rows.push_back({"dialog_file " + how + " at 1000", "dialog_file",
                        with(cancelPanel, "timeoutMs", 1000), std::nullopt, Tree::Panel, h, 60, 1.0,
                        PANEL_TIMEOUT_S, h == Health::Slow ? "timeout" : "unavailable"});
        rows.push_back({"ax_find " + how + " at 20", "ax_find", with(find, "budgetMs", 20),
                        std::nullopt, h == Health::Slow ? Tree::SlowGroup : Tree::Web, h, 0, 0.02,
                        ROOTS_TIMEOUT_S, ""});
        rows.push_back({"ax_find " + how + " at 400", "ax_find", with(find, "budgetMs", 400),
                        std::nullopt, h == Health::Slow ? Tree::SlowGroup : Tree::Web, h, 0, 0.4,
                        ROOTS_TIMEOUT_S, ""});
        rows.push_back({"dump " + how, "dump", with(dump, "totalMs", 500), std::nullopt,
                        Tree::Controls, h, 200, 0.5, DUMP_TIMEOUT_S, ""});
        rows.push_back({"left_click_drag " + how, "left_click_drag", drag, 500, Tree::Controls, h,
                        50, 0.5, INPUT_UNIT_S, "timeout"});
        rows.push_back({"hold_key " + how, "hold_key", hold, 500, Tree::Controls, h, 50, 0.5,
                        INPUT_UNIT_S, "timeout"});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cases, DaemonBudgetRows, ::testing::ValuesIn(budgetCases()),
                         support::CaseName{});

// ---- a cancel while the method is at work ----------------------------------------------------

struct CancelCase {
    BudgetCase call;
    // The request after which the application is seen at work (it hangs there, for a hung row);
    // for the input methods, the posted event that shows the method at work.
    int skip;
    int eventType;
    std::string reason;  // of the cancelled call's answer
};

class DaemonCancelRows : public DaemonBudgets, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(DaemonCancelRows, ACancelIsAnsweredWithinOneTimeOut) {
    const CancelCase& c = GetParam();
    const BudgetCase& b = c.call;
    // A hung row's application answers at first, and hangs half way through.
    ASSERT_NO_FATAL_FAILURE(start(world(b.tree, Health::Slow, b.latencyMs)));
    const bool input = c.eventType != 0;
    uint64_t since = 0;
    if (!input) {
        json effect = b.health == Health::Hung ? json{{"latency", {{"unresponsive", true}}}}
                                               : json{{"announce", "AXLayoutChanged"}};
        ASSERT_NO_FATAL_FAILURE(control(
            {{"op", "world.onRequest"}, {"pid", PID}, {"skip", c.skip}, {"effects", {effect}}}));
    }
    auto last = sim_->control().lastSeq();
    ASSERT_TRUE(last.ok());
    since = *last;

    json request = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", b.method}, {"params", b.params}};
    if (b.timeoutMs) request["timeoutMs"] = *b.timeoutMs;
    const auto sent = Clock::now();
    ASSERT_TRUE(client_->send(request));
    const json atWork = input ? json{{"kind", "post-event"}, {"event", {{"type", c.eventType}}}}
                              : json{{"kind", "request-trap"}};
    auto seen = sim_->control().waitFor(atWork, 20, since);
    ASSERT_TRUE(seen.ok()) << "never at work: " << seen.error().describe();

    const auto cancelledAt = Clock::now();
    auto answer = client_->call(
        {{"jsonrpc", "2.0"}, {"id", 8}, {"method", "cancel"}, {"params", {{"targetId", 7}}}});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["result"]["cancelled"], true) << *answer;
    auto reply = client_->readReply(7, std::chrono::milliseconds(60000));
    ASSERT_TRUE(reply);
    const double fromCancel = std::chrono::duration<double>(Clock::now() - cancelledAt).count();
    const double fromStart = std::chrono::duration<double>(Clock::now() - sent).count();
    std::cout << "[ cancel ] " << b.name << ": " << static_cast<int64_t>(fromCancel * 1000)
              << " ms after the cancel, " << static_cast<int64_t>(fromStart * 1000)
              << " ms in all\n";
    ASSERT_TRUE(reply->contains("error")) << *reply;
    EXPECT_EQ((*reply)["error"]["reason"], c.reason) << *reply;
    EXPECT_LE(fromStart, (b.budgetS + b.oneTimeoutS) * LOAD_ALLOWANCE);
    // A slow application answers the request under way in its own time; a hung one makes it
    // wait its time-out, which is never longer than the time the call has left.
    const double inFlight = b.health == Health::Slow ? b.latencyMs / 1000.0 : b.budgetS;
    EXPECT_LE(fromCancel, (inFlight + b.oneTimeoutS) * LOAD_ALLOWANCE);
    nothingHalfDone(b);
}

std::vector<CancelCase> cancelCases() {
    std::vector<CancelCase> rows;
    for (Health h : {Health::Slow, Health::Hung}) {
        const std::string how = h == Health::Slow ? "slow" : "hangs half way";
        rows.push_back({{"text_markers " + how,
                         "text_markers",
                         {{"pid", PID}},
                         1500,
                         Tree::Web,
                         h,
                         50,
                         1.5,
                         PANEL_TIMEOUT_S,
                         ""},
                        20,
                        0,
                        "aborted"});
        rows.push_back({{"dialog_file " + how,
                         "dialog_file",
                         {{"pid", PID}, {"op", "cancel"}, {"timeoutMs", 1500}},
                         std::nullopt,
                         Tree::Panel,
                         h,
                         60,
                         1.5,
                         PANEL_TIMEOUT_S,
                         ""},
                        20,
                        0,
                        "aborted"});
        rows.push_back({{"ax_find " + how,
                         "ax_find",
                         {{"pid", PID}, {"text", "nothing"}, {"budgetMs", 1500}},
                         std::nullopt,
                         Tree::Web,
                         h,
                         50,
                         1.5,
                         ROOTS_TIMEOUT_S,
                         ""},
                        20,
                        0,
                        "aborted"});
        rows.push_back({{"dump " + how,
                         "dump",
                         {{"pid", PID}, {"allowLazyA11y", false}, {"totalMs", 1500}},
                         std::nullopt,
                         Tree::Controls,
                         h,
                         50,
                         1.5,
                         DUMP_TIMEOUT_S,
                         ""},
                        10,
                        0,
                        "aborted"});
    }
    rows.push_back({{"left_click_drag",
                     "left_click_drag",
                     {{"points", dragPoints()}},
                     5000,
                     Tree::Controls,
                     Health::Slow,
                     0,
                     5.0,
                     INPUT_UNIT_S,
                     ""},
                    0,
                    6,
                    "aborted"});
    rows.push_back({{"hold_key",
                     "hold_key",
                     {{"key", "a"}, {"durationMs", 5000}},
                     5000,
                     Tree::Controls,
                     Health::Slow,
                     0,
                     5.0,
                     INPUT_UNIT_S,
                     ""},
                    0,
                    10,
                    "aborted"});
    return rows;
}

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.call.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DaemonCancelRows, ::testing::ValuesIn(cancelCases()),
                         [](const auto& info) {
                             return support::caseNameOf(info.param.call.name);
                         });

}  // namespace
}  // namespace trel::tests
