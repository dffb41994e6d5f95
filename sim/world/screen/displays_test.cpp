#include "sim/world/screen/displays.h"

#include <gtest/gtest.h>

#include "platform/display_arrangement.h"
#include "platform/sim/protocol.h"
#include "sim/world/world.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

TEST(DisplayWorld, WrongWorldsNameThePlace) {
    struct Case {
        json world;
        const char* place;
    };
    const Case cases[] = {
        {{{"displays", {{{"id", 1}}}}}, "displays[0]"},
        {{{"displays", {{{"id", 0}, {"bounds", {0, 0, 1, 1}}}}}}, "displays[0].id"},
        {{{"displays", {{{"id", 1}, {"bounds", {0, 0, 1, 1}}, {"colour", 1}}}}}, "displays[0]"},
        {{{"displays",
           {{{"id", 1}, {"bounds", {0, 0, 1, 1}}}, {{"id", 1}, {"bounds", {0, 0, 1, 1}}}}}},
         "displays[1].id"},
        {{{"displays", {{"list", json::array()}, {"fail", {{"active", 0}}}}}},
         "displays.fail.active"},
        {{{"windowServer", {{"windows", {{{"pid", 1}}}}}}}, "windowServer.windows[0]"},
        {{{"windowServer", {{"windows", {{{"number", 5}, {"alpha", "clear"}}}}}}},
         "windowServer.windows[0].alpha"},
        {{{"windowServer", {{"order", {-1}}}}}, "windowServer.order[0]"},
        {{{"sysctl", {{"kern.x", "high"}}}}, "sysctl.kern.x"},
        {{{"displays", {{"list", json::array()}, {"changes", {{{"id", 1}}}}}}},
         "displays.changes[0]"},
        {{{"displays", {{"list", json::array()}, {"changes", {{{"at", 1}, {"id", 1}, {"x", 1}}}}}}},
         "displays.changes[0]"},
        {{{"displays",
           {{"list", json::array()}, {"changes", {{{"at", 1}, {"id", 1}, {"asleep", 1}}}}}}},
         "displays.changes[0].asleep"},
        {{{"displays", {{"list", json::array()}, {"virtual", {{"colour", 1}}}}}},
         "displays.virtual"},
        {{{"displays", {{"list", json::array()}, {"virtual", {{"onlineAfterMs", -1}}}}}},
         "displays.virtual.onlineAfterMs"},
        {{{"displays", {{"list", json::array()}, {"virtual", {{"displayId", true}}}}}},
         "displays.virtual.displayId"},
        {{{"displays", {{"list", json::array()}, {"virtual", {{"classes", {1}}}}}}},
         "displays.virtual.classes"},
        {{{"displays", {{"list", json::array()}, {"configuration", {{"fail", {{"end", 1}}}}}}}},
         "displays.configuration.fail"},
        {{{"displays", {{"list", json::array()}, {"configuration", {{"adjust", {1}}}}}}},
         "displays.configuration.adjust"},
        {{{"displays", {{"list", json::array()}, {"configuration", {{"settleMs", -5}}}}}},
         "displays.configuration.settleMs"},
    };
    for (const Case& c : cases) {
        auto w = World::load(c.world);
        ASSERT_FALSE(w.ok()) << c.world.dump();
        EXPECT_NE(w.error().message.find(c.place), std::string::npos) << w.error().message;
    }
}

TEST(DisplayWorld, ListsPutTheMainDisplayFirstAndLeaveOutWhatIsNotActive) {
    auto w = DisplayWorld::parse(json::parse(R"([
        {"id": 7, "bounds": [-800, 0, 800, 600], "asleep": true},
        {"id": 8, "bounds": [1000, 0, 800, 600]},
        {"id": 9, "bounds": [0, 0, 1000, 800], "main": true},
        {"id": 10, "bounds": [0, 0, 1000, 800], "mirrorOf": 9},
        {"id": 11, "bounds": [0, 0, 10, 10], "online": false}
    ])"),
                                 "displays");
    ASSERT_TRUE(w.ok()) << w.error().message;
    auto list = [&](const char* kind, int max) {
        return *w->answer(proto::OP_CG_DISPLAY_LIST, {{"kind", kind}, {"max", max}});
    };
    EXPECT_EQ(list("active", 0), json({{"err", 0}, {"count", 2}, {"ids", json::array()}}));
    EXPECT_EQ(list("active", 8), json({{"err", 0}, {"count", 2}, {"ids", {9, 8}}}));
    EXPECT_EQ(list("active", 1), json({{"err", 0}, {"count", 1}, {"ids", {9}}}));
    EXPECT_EQ(list("online", 8), json({{"err", 0}, {"count", 4}, {"ids", {7, 8, 9, 10}}}));
    EXPECT_EQ(*w->answer(proto::OP_CG_MAIN_DISPLAY, json::object()), json({{"v", 9}}));
    // An id that names no display (or an offline one) answers as the display services do.
    EXPECT_EQ(*w->answer(proto::OP_CG_DISPLAY, {{"id", 11}, {"what", "vendor"}}), json({{"v", 0}}));
    EXPECT_EQ(*w->answer(proto::OP_CG_DISPLAY, {{"id", 11}, {"what", "uuid"}}), json::object());
    // Screens: the main one first, its frame at the origin of the upward space.
    const json screens = (*w->answer(proto::OP_NS_SCREENS, json::object()))["v"];
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0]["frame"], json({{"rect", {0, 0, 1000, 800}}}));
    EXPECT_EQ(screens[1]["frame"], json({{"rect", {1000, 200, 800, 600}}}));
}

TEST(DisplayWorld, ConfigurationsMoveDisplaysWhenCompletedAndAnnounceIt) {
    auto w = DisplayWorld::parse(json::parse(R"({
        "list": [{"id": 1, "bounds": [0, 0, 100, 100]}, {"id": 2, "bounds": [100, 0, 50, 50]}],
        "configuration": {"adjust": [0, 3]}})"),
                                 "displays");
    ASSERT_TRUE(w.ok()) << w.error().message;
    json journal;
    auto step = [&](json r) {
        r["op"] = proto::OP_CG_CONFIG;
        return *w->configurationOp(proto::OP_CG_CONFIG, r, 0, journal);
    };
    const json begun = step({{"step", "begin"}});
    ASSERT_EQ(begun["err"], 0);
    const int64_t c = begun["c"];
    EXPECT_EQ(step({{"step", "origin"}, {"c", c}, {"id", 9}, {"x", 0}, {"y", 0}})["err"], 1001)
        << "no such display";
    EXPECT_EQ(step({{"step", "origin"}, {"c", c}, {"id", 2}, {"x", 200}, {"y", 100}})["err"], 0);
    EXPECT_EQ(journal["step"], "origin");
    EXPECT_TRUE(w->takeNotices().empty()) << "nothing moves before completing";
    EXPECT_EQ(step({{"step", "complete"}, {"c", c}, {"option", 0}})["err"], 0);
    EXPECT_EQ(*w->answer(proto::OP_CG_DISPLAY, {{"id", 2}, {"what", "bounds"}}),
              json({{"v", {{"rect", {200, 103, 50, 50}}}}}));
    const std::vector<DisplayNotice> notices = w->takeNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].flags, platform::DISPLAY_BEGIN_CONFIGURATION_FLAG);
    EXPECT_EQ(notices[1].id, 2u);
    EXPECT_EQ(notices[1].flags, platform::DISPLAY_MOVED_FLAG);
    EXPECT_EQ(step({{"step", "complete"}, {"c", c}, {"option", 0}})["err"], 1001)
        << "a completed transaction is gone";
    EXPECT_EQ(step({{"step", "cancel"}, {"c", 99}})["err"], 1001);
}

TEST(DisplayWorld, AFailingCompleteLeavesTheTransactionToCancel) {
    auto w = DisplayWorld::parse(json::parse(R"({
        "list": [{"id": 1, "bounds": [0, 0, 100, 100]}],
        "configuration": {"fail": {"complete": 1004}}})"),
                                 "displays");
    ASSERT_TRUE(w.ok()) << w.error().message;
    json journal;
    auto step = [&](const json& r) {
        return *w->configurationOp(proto::OP_CG_CONFIG, r, 0, journal);
    };
    const int64_t c = step({{"step", "begin"}})["c"];
    EXPECT_EQ(step({{"step", "origin"}, {"c", c}, {"id", 1}, {"x", 5}, {"y", 5}})["err"], 0);
    EXPECT_EQ(step({{"step", "complete"}, {"c", c}, {"option", 0}})["err"], 1004);
    EXPECT_EQ(step({{"step", "cancel"}, {"c", c}})["err"], 0);
    EXPECT_EQ(*w->answer(proto::OP_CG_DISPLAY, {{"id", 1}, {"what", "bounds"}}),
              json({{"v", {{"rect", {0, 0, 100, 100}}}}}));
    EXPECT_TRUE(w->takeNotices().empty());
}

}  // namespace
}  // namespace trel::sim
