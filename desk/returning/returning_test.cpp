// Giving windows back and reordering them, on a stepped clock against a small world: restoring
// an adopted window, ordering the columns, showing a desk window on the user's displays and
// sending it back, and handing a whole task back, with every refusal, the ledger and the raise
// announcements.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ax/geometry.h"
#include "ax/private_symbols.h"
#include "ax/windows.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_loop_test_stepped.h"
#include "desk/server/desk_server.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "platform/workspace.h"
#include "tests/support/harness.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::AXRect;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using testing::SteppedDeskLoop;
using tests::support::TempDir;

constexpr const char* WORLD = R"({
  "apps": [
    {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "children": [
      {"id": "w11", "role": "AXWindow", "windowNumber": 11, "frame": [2000, 1100, 400, 300],
       "settable": ["AXPosition", "AXSize"]},
      {"id": "w12", "role": "AXWindow", "windowNumber": 12, "frame": [2500, 1100, 400, 300],
       "settable": ["AXPosition", "AXSize"]},
      {"id": "stuck", "role": "AXWindow", "windowNumber": 13, "frame": [3000, 1100, 300, 200],
       "settable": ["AXPosition", "AXSize"], "fail": {"AXPosition": -25200}},
      {"id": "near", "role": "AXWindow", "windowNumber": 14, "frame": [3400, 1100, 300, 200],
       "settable": ["AXPosition", "AXSize"], "drift": [2, -2]},
      {"id": "far", "role": "AXWindow", "windowNumber": 15, "frame": [3800, 1100, 300, 200],
       "settable": ["AXPosition", "AXSize"], "drift": [2.5, 0]}
    ]},
    {"pid": 600, "bundleId": "com.example.writer", "name": "Writer", "children": [
      {"id": "w21", "role": "AXWindow", "windowNumber": 21, "frame": [2000, 1500, 500, 400],
       "settable": ["AXPosition", "AXSize"]},
      {"id": "w22", "role": "AXWindow", "windowNumber": 22, "frame": [2600, 1500, 2000, 1500],
       "settable": ["AXPosition", "AXSize"]}
    ]},
    {"pid": 700, "bundleId": "com.example.blank", "name": "", "children": [
      {"id": "w31", "role": "AXWindow", "windowNumber": 31, "frame": [4000, 1500, 300, 300],
       "settable": ["AXPosition", "AXSize"]}
    ]}
  ],
  "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080], "main": true},
               {"id": 77, "bounds": [1920, 1080, 2880, 900]}],
  "symbols": {"default": ["_AXUIElementGetWindow"]},
  "permissions": {"accessibility": true}
})";

const AXRect STRIP{{1920, 1080}, {2880, 900}};

json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

struct Desk {
    ManualClock clock;
    std::unique_ptr<InProcessMac> mac;
    SteppedDeskLoop loop{clock};
    TempDir dir = std::move(TempDir::create().value());
    std::string ledgerPath = dir.file("ledger");
    std::vector<json> out;
    std::unique_ptr<DeskServer> server;

    explicit Desk(std::string mode = "virtual-display") {
        auto m = InProcessMac::fromJSON(WORLD, InProcessMac::Options{&clock});
        EXPECT_TRUE(m) << m.error().describe();
        if (m) mac = std::move(*m);
        ax::axGetWindowFn.invalidate();
        server = std::make_unique<DeskServer>(
            ledgerPath, DeskServer::Io{[this](const json& j) { out.push_back(j); },
                                       [](int) {},
                                       [] { return std::optional<json>(); },
                                       {}});
        server->mode = std::move(mode);
        server->bounds = STRIP;
        server->displayID = 77;
    }
    ~Desk() {
        server.reset();
        ax::axGetWindowFn.invalidate();
    }

    void hand(uint32_t id, int32_t pid, AXRect frame, std::string bundle = "com.example.notes") {
        server->handed[id] = DeskHanded{pid, id, frame, std::move(bundle)};
    }
    void own(int32_t pid, std::string bundle, std::set<uint32_t> windows, std::string task) {
        server->owned[pid] =
            DeskOwned{pid, std::move(bundle), 1700000000.0, std::move(windows), std::move(task)};
    }
    // Sends one request and gives its reply (the last line written).
    json ask(const json& request) {
        out.clear();
        server->handle(request.dump());
        EXPECT_FALSE(out.empty());
        return out.empty() ? json() : out.back();
    }
    std::vector<json> columnsEvents() const {
        std::vector<json> found;
        for (const json& j : out)
            if (j.value("event", "") == "columns") found.push_back(j);
        return found;
    }
    std::optional<AXRect> shown(uint32_t id) {
        auto row = ax::windowServerRow(id);
        if (!row) return std::nullopt;
        return ax::windowServerBounds(*row);
    }
    std::vector<std::string> tasks() const {
        std::vector<std::string> t;
        for (const DeskColumn& c : server->columns) t.push_back(c.task);
        return t;
    }
    bool ledgerWritten() const {
        struct stat st {};
        return ::lstat(ledgerPath.c_str(), &st) == 0;
    }
    json ledger() const {
        auto text = tests::support::readFile(ledgerPath);
        return text.ok() ? json::parse(*text, nullptr, false) : json();
    }
    // Journal entries of one kind, with their sequence numbers.
    std::vector<json> journal(const std::string& kind) {
        std::vector<json> found;
        for (const json& e : mac->journal())
            if (e.value("kind", "") == kind) found.push_back(e);
        return found;
    }
    std::vector<std::string> raisesAnnounced() {
        std::vector<std::string> pids;
        for (const json& e : journal("notification"))
            if (e.value("name", "") == "ai.trel.intended-raise")
                pids.push_back(e.value("object", std::string()));
        return pids;
    }
    // The sequence number of the first write of an attribute, or of any position write.
    std::optional<uint64_t> firstSet(const std::string& attribute,
                                     const std::string& element = "") {
        for (const json& e : journal("set"))
            if (e.value("attribute", "") == attribute &&
                (element.empty() || e.value("element", "") == element))
                return e["seq"].get<uint64_t>();
        return std::nullopt;
    }
};

// ---- restore ---------------------------------------------------------------------------------

struct NotHandedCase {
    std::string name;
    json request;
};

class RestoreRefused : public ::testing::TestWithParam<NotHandedCase> {};

TEST_P(RestoreRefused, NotHandedAndNothingChanges) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(11, 500, {{100, 100}, {400, 300}});
    d.server->columns = {{"t", {11}}};
    json request = GetParam().request;
    request["id"] = 5;
    request["op"] = "restore";
    EXPECT_EQ(d.ask(request), (json{{"id", 5}, {"ok", false}, {"reason", "not-handed"}}));
    EXPECT_EQ(d.out.size(), 1u) << "no layout";
    EXPECT_EQ(d.server->handed.size(), 1u);
    EXPECT_EQ(d.server->columns.size(), 1u);
    EXPECT_FALSE(d.ledgerWritten());
    EXPECT_TRUE(d.journal("set").empty());
}

INSTANTIATE_TEST_SUITE_P(Desk, RestoreRefused,
                         ::testing::Values(NotHandedCase{"missing", json::object()},
                                           NotHandedCase{"text", {{"windowId", "11"}}},
                                           NotHandedCase{"null", {{"windowId", nullptr}}},
                                           NotHandedCase{"negative", {{"windowId", -11}}},
                                           NotHandedCase{"fraction", {{"windowId", 11.5}}},
                                           // 2^32 + 11 would wrap onto 11.
                                           NotHandedCase{"beyond32Bits",
                                                         {{"windowId", 4294967307ull}}},
                                           NotHandedCase{"notHanded", {{"windowId", 12}}}),
                         [](const auto& info) { return info.param.name; });

TEST(Restore, PutsTheWindowBackWritesTheLedgerAndClosesUpTheColumns) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(11, 500, {{300, 200}, {500, 400}});
    d.own(600, "com.example.writer", {21}, "w");
    d.server->columns = {{"t", {11}}, {"w", {21}}};
    const json reply = d.ask({{"id", "r"}, {"op", "restore"}, {"windowId", 11.0}});
    EXPECT_EQ(reply, (json{{"id", "r"},
                           {"windowId", 11},
                           {"ok", true},
                           {"axMove", 0},
                           {"axSize", 0},
                           {"frame", rect(300, 200, 500, 400)},
                           {"landed", rect(300, 200, 500, 400)}}));
    EXPECT_EQ(d.shown(11), (AXRect{{300, 200}, {500, 400}}));
    EXPECT_TRUE(d.server->handed.empty());
    EXPECT_EQ(d.tasks(), (std::vector<std::string>{"w"}));
    // The remaining column moved into the first place.
    EXPECT_EQ(d.shown(21), (AXRect{{1936, 1112}, {700, 852}}));
    ASSERT_EQ(d.columnsEvents().size(), 1u);
    ASSERT_TRUE(d.ledgerWritten());
    EXPECT_EQ(d.ledger()["handed"], json::array());
    EXPECT_EQ(d.ledger()["owned"].size(), 1u);
}

TEST(Restore, AWindowThatIsGoneIsForgotten) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(99, 500, {{300, 200}, {500, 400}});
    d.hand(11, 500, {{300, 200}, {500, 400}});
    d.server->columns = {{"t", {99, 11}}};
    EXPECT_EQ(d.ask({{"id", 1}, {"op", "restore"}, {"windowId", 99}}),
              (json{{"id", 1}, {"windowId", 99}, {"ok", false}, {"reason", "window-gone"}}));
    EXPECT_EQ(d.server->handed.count(99), 0u);
    ASSERT_EQ(d.server->columns.size(), 1u);
    EXPECT_EQ(d.server->columns[0].windows, (std::vector<uint32_t>{11}));
    EXPECT_EQ(d.ledger()["handed"].size(), 1u);
}

TEST(Restore, AnyOtherFailureKeepsRecordLedgerAndColumnPlace) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(13, 500, {{300, 200}, {500, 400}});
    d.server->columns = {{"t", {13}}};
    const json reply = d.ask({{"id", 1}, {"op", "restore"}, {"windowId", 13}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["axMove"], -25200);
    EXPECT_EQ(d.out.size(), 1u) << "no layout";
    EXPECT_EQ(d.server->handed.count(13), 1u);
    EXPECT_EQ(d.server->columns.size(), 1u);
    EXPECT_FALSE(d.ledgerWritten());
}

// ---- order -----------------------------------------------------------------------------------

struct OrderCase {
    std::string name;
    json tasks;  // null: no "tasks" key
    std::vector<std::string> after;
    bool moved;
};

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, ListedFirstInTheirOrderTheRestAsTheyWere) {
    const OrderCase& c = GetParam();
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.own(500, "com.example.notes", {11, 12}, "a");
    d.own(600, "com.example.writer", {21}, "c");
    d.server->columns = {{"a", {11}}, {"b", {12}}, {"c", {21}}};
    json request = {{"id", 3}, {"op", "order"}};
    if (!c.tasks.is_null()) request["tasks"] = c.tasks;
    const json reply = d.ask(request);
    EXPECT_EQ(d.tasks(), c.after);
    EXPECT_EQ(
        reply,
        (json{{"id", 3}, {"ok", true}, {"moved", c.moved}, {"columns", d.server->columnsJSON()}}));
    EXPECT_EQ(reply["columns"][0]["task"], c.after[0]);
    EXPECT_EQ(reply["columns"][0]["x"], 16);
    EXPECT_EQ(d.columnsEvents().size(), c.moved ? 1u : 0u) << "laid out only when moved";
    // Each window sits in the rectangle of its column's new place.
    const std::map<std::string, uint32_t> windowOf{{"a", 11}, {"b", 12}, {"c", 21}};
    if (c.moved) {
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(d.shown(windowOf.at(c.after[i]))->origin.x, 1920 + 16 + 716.0 * i);
    }
    EXPECT_FALSE(d.ledgerWritten());
}

INSTANTIATE_TEST_SUITE_P(
    Desk, Order,
    ::testing::Values(OrderCase{"twoListed", {"c", "a"}, {"c", "a", "b"}, true},
                      OrderCase{"firstOccurrenceCountsOthersIgnored",
                                {"b", "x", "b", 7, "a b", "a"},
                                {"b", "a", "c"},
                                true},
                      OrderCase{
                          "laterRepeatDoesNotMoveIt", {"c", "b", "c", "a"}, {"c", "b", "a"}, true},
                      OrderCase{"alreadyInOrder", {"a", "b", "c", "c"}, {"a", "b", "c"}, false},
                      OrderCase{"unknownOnly", {"x", "y"}, {"a", "b", "c"}, false},
                      OrderCase{"missing", nullptr, {"a", "b", "c"}, false},
                      OrderCase{"text", "c", {"a", "b", "c"}, false},
                      OrderCase{"object", {{"c", 1}}, {"a", "b", "c"}, false}),
    [](const auto& info) { return info.param.name; });

TEST(OrderAgain, TheSameOrderTwiceMovesOnlyOnce) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.own(500, "com.example.notes", {11, 12, 13}, "a");
    d.server->columns = {{"a", {11}}, {"b", {12}}, {"c", {13}}};
    const json request = {{"id", 1}, {"op", "order"}, {"tasks", {"c", "a"}}};
    EXPECT_EQ(d.ask(request)["moved"], true);
    EXPECT_EQ(d.ask(request)["moved"], false);
    EXPECT_TRUE(d.columnsEvents().empty());
    EXPECT_EQ(d.tasks(), (std::vector<std::string>{"c", "a", "b"}));
}

// ---- bring-here ------------------------------------------------------------------------------

// A desk holding Notes' windows 11 and 12 (adopted) in task "t" and Writer's 21 (launched) in
// "w"; 99 is adopted but gone, 41 stands in a column without a known process, 22 is owned but in
// no column.
void seed(Desk& d) {
    for (uint32_t id : {11u, 12u, 13u, 14u, 15u, 99u}) d.hand(id, 500, {{100, 100}, {400, 300}});
    d.own(600, "com.example.writer", {21, 22}, "w");
    d.server->columns = {{"t", {11, 12, 13, 14, 15, 99, 41}}, {"w", {21}}};
}

struct BringRefusal {
    std::string name;
    json request;
    std::string reason;
    std::string mode = "virtual-display";
};

class BringHereRefused : public ::testing::TestWithParam<BringRefusal> {};

TEST_P(BringHereRefused, InOrderAndNothingMoves) {
    const BringRefusal& c = GetParam();
    Desk d(c.mode);
    ASSERT_NE(d.mac, nullptr);
    seed(d);
    const auto columns = d.server->columns;
    json request = c.request;
    request["id"] = 9;
    request["op"] = "bring-here";
    EXPECT_EQ(d.ask(request), (json{{"id", 9}, {"ok", false}, {"reason", c.reason}}));
    EXPECT_EQ(d.out.size(), 1u);
    EXPECT_TRUE(d.server->brought.empty());
    EXPECT_EQ(d.server->columns.size(), columns.size());
    EXPECT_TRUE(d.journal("set").empty());
    EXPECT_TRUE(d.raisesAnnounced().empty());
}

const json GOOD = rect(100, 100, 800, 600);

INSTANTIATE_TEST_SUITE_P(
    Desk, BringHereRefused,
    ::testing::Values(
        BringRefusal{
            "cornerPark", {{"windowId", 11}, {"frame", GOOD}}, "no-private-display", "corner-park"},
        BringRefusal{"cornerParkWithoutAnything", json::object(), "no-private-display",
                     "corner-park"},
        BringRefusal{"noWindowId", {{"frame", GOOD}}, "not-on-desk"},
        BringRefusal{"textWindowId", {{"windowId", "11"}, {"frame", GOOD}}, "not-on-desk"},
        BringRefusal{"unknownProcess", {{"windowId", 41}, {"frame", GOOD}}, "not-on-desk"},
        BringRefusal{"inNoColumn", {{"windowId", 22}, {"frame", GOOD}}, "not-on-desk"},
        BringRefusal{"notOnDeskBeforeBadFrame", {{"windowId", 22}}, "not-on-desk"},
        BringRefusal{"noFrame", {{"windowId", 11}}, "invalid-frame"},
        BringRefusal{
            "frameNotAnObject", {{"windowId", 11}, {"frame", "100,100,800,600"}}, "invalid-frame"},
        BringRefusal{"frameMissingAKey",
                     {{"windowId", 11}, {"frame", {{"x", 1}, {"y", 1}, {"width", 300}}}},
                     "invalid-frame"},
        BringRefusal{
            "narrow", {{"windowId", 11}, {"frame", rect(100, 100, 79, 300)}}, "invalid-frame"},
        BringRefusal{
            "low", {{"windowId", 11}, {"frame", rect(100, 100, 300, 59)}}, "invalid-frame"},
        BringRefusal{"negativeSize",
                     {{"windowId", 11}, {"frame", rect(900, 700, -300, -300)}},
                     "invalid-frame"},
        BringRefusal{"onTheDesksOwnDisplay",
                     {{"windowId", 11}, {"frame", rect(2000, 1100, 800, 600)}},
                     "invalid-frame"},
        BringRefusal{"onNoDisplay",
                     {{"windowId", 11}, {"frame", rect(-5000, 0, 800, 600)}},
                     "invalid-frame"},
        BringRefusal{"touchingTheEdgeOnly",
                     {{"windowId", 11}, {"frame", rect(1920, 0, 800, 600)}},
                     "invalid-frame"},
        BringRefusal{"frameBeforeTheWindowList", {{"windowId", 99}}, "invalid-frame"},
        BringRefusal{
            "goneFromTheWindowList", {{"windowId", 99}, {"frame", GOOD}}, "not-in-ax-windows"}),
    [](const auto& info) { return info.param.name; });

struct BringCase {
    std::string name;
    uint32_t windowId;
    std::string element;
    json frame;
    bool ok;
    json reason;
    json now;
    bool staysBrought;
};

class BringHere : public ::testing::TestWithParam<BringCase> {};

TEST_P(BringHere, AnnouncesMovesWaitsAndJudgesTheLanding) {
    const BringCase& c = GetParam();
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    seed(d);
    const json reply =
        d.ask({{"id", 2}, {"op", "bring-here"}, {"windowId", c.windowId}, {"frame", c.frame}});
    EXPECT_EQ(reply, (json{{"id", 2},
                           {"ok", c.ok},
                           {"reason", c.reason},
                           {"windowId", c.windowId},
                           {"pid", 500},
                           {"frame", c.frame},
                           {"now", c.now}}));
    EXPECT_EQ(d.server->brought.count(c.windowId), c.staysBrought ? 1u : 0u);
    // The raise is announced once, before the window's first write.
    EXPECT_EQ(d.raisesAnnounced(), (std::vector<std::string>{"500"}));
    auto size = d.firstSet("AXSize", c.element);
    auto position = d.firstSet("AXPosition", c.element);
    ASSERT_TRUE(size);
    EXPECT_LT(d.journal("notification")[0]["seq"].get<uint64_t>(), *size);
    // A refused position write leaves no trace in the journal.
    EXPECT_EQ(position.has_value(), c.reason != "move-failed");
    if (position) {
        EXPECT_LT(*size, *position);
    }
    EXPECT_EQ(d.loop.slept, (std::vector<double>{0.05}));
    // The columns were laid out afterwards, leaving a brought window where it was sent.
    const std::vector<json> events = d.columnsEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["brought"], c.staysBrought ? json{c.windowId} : json::array());
    if (c.staysBrought) {
        EXPECT_EQ(ax::rectJSON(*d.shown(c.windowId)), c.now);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desk, BringHere,
    ::testing::Values(BringCase{"lands", 11, "w11", GOOD, true, nullptr, GOOD, true},
                      BringCase{"partlyOnTheUserDisplay", 11, "w11", rect(1800, 900, 400, 300),
                                true, nullptr, rect(1800, 900, 400, 300), true},
                      BringCase{"twoPointsOffInBothAxesLands", 14, "near", GOOD, true, nullptr,
                                rect(102, 98, 802, 598), true},
                      BringCase{"twoAndAHalfOffIsNotLanded", 15, "far", GOOD, false, "not-landed",
                                rect(102.5, 100, 802.5, 600), true},
                      BringCase{"positionRefused", 13, "stuck", GOOD, false, "move-failed",
                                rect(3000, 1100, 800, 600), false}),
    [](const auto& info) { return info.param.name; });

// ---- send-back -------------------------------------------------------------------------------

TEST(SendBack, RefusedUnlessBrought) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    seed(d);
    d.server->brought = {12};
    for (const json& w : {json(11), json("12"), json(12.5), json(nullptr)})
        EXPECT_EQ(d.ask({{"id", 4}, {"op", "send-back"}, {"windowId", w}}),
                  (json{{"id", 4}, {"ok", false}, {"reason", "not-brought"}}))
            << w.dump();
    EXPECT_EQ(d.ask({{"id", 4}, {"op", "send-back"}}),
              (json{{"id", 4}, {"ok", false}, {"reason", "not-brought"}}));
    EXPECT_TRUE(d.columnsEvents().empty());
    EXPECT_EQ(d.server->brought, (std::set<uint32_t>{12}));
}

TEST(SendBack, ABroughtWindowGoesBackToItsColumnOnce) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(11, 500, {{100, 100}, {400, 300}});
    d.hand(12, 500, {{100, 100}, {400, 300}});
    d.server->columns = {{"t", {11, 12}}};
    ASSERT_EQ(d.ask({{"id", 1}, {"op", "bring-here"}, {"windowId", 12}, {"frame", GOOD}})["ok"],
              true);
    // The window left behind fills the column while 12 is away.
    EXPECT_EQ(d.shown(11), (AXRect{{1936, 1112}, {700, 852}}));
    EXPECT_EQ(d.shown(12), (AXRect{{100, 100}, {800, 600}}));
    const json back = d.ask({{"id", 2}, {"op", "send-back"}, {"windowId", 12}});
    EXPECT_EQ(back, (json{{"id", 2},
                          {"ok", true},
                          {"windowId", 12},
                          {"now", rect(1936, 1112 + 434, 700, 418)},
                          {"onDesk", true}}));
    EXPECT_TRUE(d.server->brought.empty());
    EXPECT_EQ(d.shown(11), (AXRect{{1936, 1112}, {700, 418}}));
    EXPECT_EQ(d.ask({{"id", 3}, {"op", "send-back"}, {"windowId", 12}})["reason"], "not-brought");
}

TEST(SendBack, AWindowThatDidNotLandCanBeSentBack) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    seed(d);
    ASSERT_EQ(d.ask({{"id", 1}, {"op", "bring-here"}, {"windowId", 15}, {"frame", GOOD}})["reason"],
              "not-landed");
    const json back = d.ask({{"id", 2}, {"op", "send-back"}, {"windowId", 15}});
    EXPECT_EQ(back["ok"], true);
    EXPECT_EQ(back["onDesk"], true);
}

TEST(SendBack, ALayoutThatCannotPlaceItIsNotOkAndHasNoReason) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    // 13 refuses position writes, 99 is gone: neither is placed by the layout.
    d.hand(13, 500, {{100, 100}, {400, 300}});
    d.hand(12, 500, {{100, 100}, {400, 300}});
    d.server->columns = {{"t", {13, 12}}};
    d.server->brought = {13};
    EXPECT_EQ(d.ask({{"id", 2}, {"op", "send-back"}, {"windowId", 13}}),
              (json{{"id", 2},
                    {"ok", false},
                    {"windowId", 13},
                    {"now", rect(3000, 1100, 700, 418)},
                    {"onDesk", true}}));

    Desk e;
    ASSERT_NE(e.mac, nullptr);
    e.hand(99, 500, {{100, 100}, {400, 300}});
    e.hand(12, 500, {{100, 100}, {400, 300}});
    e.server->columns = {{"t", {99, 12}}};
    e.server->brought = {99};
    EXPECT_EQ(
        e.ask({{"id", 2}, {"op", "send-back"}, {"windowId", 99}}),
        (json{{"id", 2}, {"ok", false}, {"windowId", 99}, {"now", nullptr}, {"onDesk", false}}));
}

TEST(SendBack, AWindowLeftOffTheStripIsNotOnTheDesk) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(13, 500, {{100, 100}, {400, 300}});
    d.server->columns = {{"t", {13}}};
    d.server->brought = {13};
    // The strip has moved away from where the window is stuck.
    d.server->bounds = {{5000, 5000}, {2880, 900}};
    const json back = d.ask({{"id", 2}, {"op", "send-back"}, {"windowId", 13}});
    EXPECT_EQ(back["ok"], false);
    EXPECT_EQ(back["onDesk"], false);
}

// ---- hand-back -------------------------------------------------------------------------------

struct HandBackRefusal {
    std::string name;
    json request;
};

class HandBackRefused : public ::testing::TestWithParam<HandBackRefusal> {};

TEST_P(HandBackRefused, NotInStripAndNothingChanges) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    seed(d);
    json request = GetParam().request;
    request["id"] = 8;
    request["op"] = "hand-back";
    EXPECT_EQ(d.ask(request), (json{{"id", 8}, {"ok", false}, {"reason", "not-in-strip"}}));
    EXPECT_EQ(d.out.size(), 1u);
    EXPECT_EQ(d.server->handed.size(), 6u);
    EXPECT_EQ(d.server->owned.size(), 1u);
    EXPECT_FALSE(d.ledgerWritten());
    EXPECT_TRUE(d.raisesAnnounced().empty());
}

INSTANTIATE_TEST_SUITE_P(Desk, HandBackRefused,
                         ::testing::Values(HandBackRefusal{"missing", json::object()},
                                           HandBackRefusal{"number", {{"task", 7}}},
                                           HandBackRefusal{"notAKey", {{"task", "t w"}}},
                                           HandBackRefusal{"noSuchColumn", {{"task", "x"}}}),
                         [](const auto& info) { return info.param.name; });

TEST(HandBack, RestoresAdoptedWindowsAndReleasesLaunchedApps) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(11, 500, {{300, 200}, {500, 400}});
    d.hand(12, 500, {{100, 100}, {400, 300}});
    d.own(600, "com.example.writer", {21, 22}, "t");
    d.server->columns = {{"t", {11, 21, 22}}, {"other", {12}}};
    d.server->brought = {21};
    std::weak_ptr<platform::AXObserver> watched;
    {
        auto observer = platform::ax().createObserver(
            600, [](const platform::AXElement&, const std::string&) {});
        ASSERT_TRUE(observer.ok());
        d.server->ownedObservers[600] = observer.value;
        watched = observer.value;
    }

    const json reply = d.ask({{"id", 6}, {"op", "hand-back"}, {"task", "t"}});
    EXPECT_EQ(
        reply,
        (json{{"id", 6},
              {"ok", true},
              {"task", "t"},
              {"restored",
               {{{"windowId", 11},
                 {"ok", true},
                 {"axMove", 0},
                 {"axSize", 0},
                 {"frame", rect(300, 200, 500, 400)},
                 {"landed", rect(300, 200, 500, 400)}}}},
              {"handedBack", {11}},
              {"releasedApps", {{{"pid", 600}, {"app", "Writer"}, {"windowsMovedToMain", 2}}}}}));
    // One announcement per window whose process is known, all before the first move.
    EXPECT_EQ(d.raisesAnnounced(), (std::vector<std::string>{"500", "600", "600"}));
    EXPECT_LT(d.journal("notification").back()["seq"].get<uint64_t>(), *d.firstSet("AXPosition"));
    // Writer's windows cascade on the main display, the one too large shrunk to fit.
    EXPECT_EQ(d.shown(21), (AXRect{{40, 60}, {500, 400}}));
    EXPECT_EQ(d.shown(22), (AXRect{{68, 88}, {1840, 960}}));
    EXPECT_EQ(d.shown(11), (AXRect{{300, 200}, {500, 400}}));
    // Still running, no longer the desk's, its observer gone.
    auto writer = platform::workspace().application(600);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->terminated);
    EXPECT_TRUE(d.server->owned.empty());
    EXPECT_TRUE(d.server->ownedObservers.empty());
    EXPECT_TRUE(watched.expired()) << "dropping the last reference ends the observer";
    EXPECT_EQ(d.server->handed.count(12), 1u);
    EXPECT_EQ(d.tasks(), (std::vector<std::string>{"other"}));
    EXPECT_TRUE(d.server->brought.empty());
    // The ledger written once, the columns laid out once.
    EXPECT_EQ(d.ledger()["owned"], json::array());
    ASSERT_EQ(d.ledger()["handed"].size(), 1u);
    EXPECT_EQ(d.ledger()["handed"][0]["windowId"], 12);
    ASSERT_EQ(d.columnsEvents().size(), 1u);
    EXPECT_EQ(d.shown(12), (AXRect{{1936, 1112}, {700, 852}}));
}

TEST(HandBack, AWindowThatCannotBeRestoredStaysHandedAndInItsColumn) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(13, 500, {{300, 200}, {500, 400}});
    d.hand(11, 500, {{300, 200}, {500, 400}});
    d.hand(99, 500, {{300, 200}, {500, 400}});
    d.server->columns = {{"t", {13, 11, 99}}};
    const json reply = d.ask({{"id", 6}, {"op", "hand-back"}, {"task", "t"}});
    EXPECT_EQ(reply["ok"], true);
    ASSERT_EQ(reply["restored"].size(), 3u);
    EXPECT_EQ(reply["restored"][0]["windowId"], 13);
    EXPECT_EQ(reply["restored"][0]["ok"], false);
    EXPECT_EQ(reply["restored"][2]["reason"], "window-gone");
    EXPECT_EQ(reply["handedBack"], (json{11, 99}));
    EXPECT_EQ(reply["releasedApps"], json::array());
    EXPECT_EQ(d.server->handed.count(13), 1u);
    ASSERT_EQ(d.server->columns.size(), 1u);
    EXPECT_EQ(d.server->columns[0].windows, (std::vector<uint32_t>{13}));
    ASSERT_EQ(d.ledger()["handed"].size(), 1u);
    EXPECT_EQ(d.ledger()["handed"][0]["windowId"], 13);
}

TEST(HandBack, AnAppWithoutANameIsKnownByItsBundleIdAndAGoneOneMovesNothing) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.own(700, "com.example.blank", {31}, "t");
    d.own(800, "com.example.gone", {51}, "t");
    d.own(600, "com.example.writer", {21}, "kept");
    d.server->columns = {{"t", {31, 51}}, {"kept", {21}}};
    const json reply = d.ask({{"id", 6}, {"op", "hand-back"}, {"task", "t"}});
    EXPECT_EQ(reply["restored"], json::array());
    EXPECT_EQ(reply["handedBack"], json::array());
    EXPECT_EQ(reply["releasedApps"],
              (json{{{"pid", 700}, {"app", "com.example.blank"}, {"windowsMovedToMain", 1}},
                    {{"pid", 800}, {"app", "com.example.gone"}, {"windowsMovedToMain", 0}}}));
    EXPECT_EQ(d.raisesAnnounced(), (std::vector<std::string>{"700", "800"}));
    EXPECT_EQ(d.server->owned.count(600), 1u);
    EXPECT_EQ(d.tasks(), (std::vector<std::string>{"kept"}));
}

TEST(HandBack, OnlyTheFirstColumnOfTheTaskIsTaken) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.hand(11, 500, {{300, 200}, {500, 400}});
    d.hand(12, 500, {{300, 200}, {500, 400}});
    d.server->columns = {{"t", {11}}, {"t", {12}}};
    const json reply = d.ask({{"id", 6}, {"op", "hand-back"}, {"task", "t"}});
    EXPECT_EQ(reply["handedBack"], (json{11}));
    EXPECT_EQ(d.server->handed.count(12), 1u);
}

}  // namespace
}  // namespace trel::desk
