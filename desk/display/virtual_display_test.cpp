// The strip's creation against small worlds of the private factory, desk displays by vendor and
// product, the power rows and the asleep decision.
#include "desk/display/virtual_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "ax/private_symbols.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "windows/displays/displays.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;

const json MAIN_DISPLAY = {{"id", 1}, {"bounds", {0, 0, 1920, 1080}}};

std::string worldWith(const json& factory, const json& symbols = {"objc_msgSend"},
                      const json& extraDisplays = json::array()) {
    json list = json::array({MAIN_DISPLAY});
    for (const json& d : extraDisplays) list.push_back(d);
    json displays = {{"list", list}};
    if (!factory.is_null()) displays["virtual"] = factory;
    return json{{"displays", displays}, {"symbols", {{"default", symbols}}}}.dump();
}

std::unique_ptr<InProcessMac> mac(const std::string& world, ManualClock* clock = nullptr) {
    InProcessMac::Options options;
    options.clock = clock;
    auto m = InProcessMac::fromJSON(world, options);
    EXPECT_TRUE(m) << m.error().describe();
    return m ? std::move(*m) : nullptr;
}

std::vector<json> steps(InProcessMac& m, std::string_view step) {
    std::vector<json> out;
    for (const json& e : m.journal())
        if (e.value("kind", "") == "virtual-display" && e.value("step", "") == step)
            out.push_back(e);
    return out;
}

bool online(uint32_t id) {
    auto ids = windows::onlineDisplayIDs();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

struct HiddenSymbols {
    bool was = ax::privateSymbolsHidden;
    explicit HiddenSymbols(bool hidden) { ax::privateSymbolsHidden = hidden; }
    ~HiddenSymbols() { ax::privateSymbolsHidden = was; }
};

struct CreateCase {
    std::string name;
    json factory;
    json symbols = {"objc_msgSend"};
    bool hidden = false;
    std::optional<uint32_t> id;  // the display made, or none
    bool released = false;       // an object was made and let go
};

class CreateOutcomes : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateOutcomes, EachStepThatFailsLeavesNoDisplay) {
    const CreateCase& c = GetParam();
    auto m = mac(worldWith(c.factory, c.symbols));
    ASSERT_NE(m, nullptr);
    HiddenSymbols hidden(c.hidden);
    const uint64_t before = m->exchanges();
    std::optional<DeskDisplay> d = deskCreateVirtualDisplay(2880, 900, 77, [] {});
    if (c.hidden) {
        EXPECT_EQ(m->exchanges(), before) << "nothing private is asked";
    }
    ASSERT_EQ(d.has_value(), c.id.has_value());
    if (d) {
        EXPECT_EQ(d->id, *c.id);
        EXPECT_TRUE(online(d->id));
        EXPECT_NE(d->display, nullptr);
    }
    EXPECT_EQ(steps(*m, "release").size(), c.released ? 1u : 0u);
    if (!d) {
        EXPECT_FALSE(online(0x4000));
    }
    EXPECT_EQ(deskVirtualDisplayClassesPresent(),
              !c.hidden && c.factory.is_object() && !c.factory.contains("classes"));
}

const json ALL = json::object();

INSTANTIATE_TEST_SUITE_P(
    Desk, CreateOutcomes,
    ::testing::Values(
        CreateCase{"allPresent", ALL, {"objc_msgSend"}, false, 0x4000u},
        CreateCase{"hidden", ALL, {"objc_msgSend"}, true, std::nullopt},
        CreateCase{"noFactory", nullptr, {"objc_msgSend"}, false, std::nullopt},
        CreateCase{
            "noDisplayClass",
            {{"classes",
              {"CGVirtualDisplayDescriptor", "CGVirtualDisplaySettings", "CGVirtualDisplayMode"}}},
            {"objc_msgSend"},
            false,
            std::nullopt},
        CreateCase{
            "noDescriptorClass",
            {{"classes", {"CGVirtualDisplay", "CGVirtualDisplaySettings", "CGVirtualDisplayMode"}}},
            {"objc_msgSend"},
            false,
            std::nullopt},
        CreateCase{"noSettingsClass",
                   {{"classes",
                     {"CGVirtualDisplay", "CGVirtualDisplayDescriptor", "CGVirtualDisplayMode"}}},
                   {"objc_msgSend"},
                   false,
                   std::nullopt},
        CreateCase{
            "noModeClass",
            {{"classes",
              {"CGVirtualDisplay", "CGVirtualDisplayDescriptor", "CGVirtualDisplaySettings"}}},
            {"objc_msgSend"},
            false,
            std::nullopt},
        CreateCase{"noMessageSend", ALL, json::array(), false, std::nullopt},
        CreateCase{"descriptorNotObject",
                   {{"notObject", {"CGVirtualDisplayDescriptor"}}},
                   {"objc_msgSend"},
                   false,
                   std::nullopt},
        CreateCase{"settingsNotObject",
                   {{"notObject", {"CGVirtualDisplaySettings"}}},
                   {"objc_msgSend"},
                   false,
                   std::nullopt},
        CreateCase{"initNil", {{"init", false}}, {"objc_msgSend"}, false, std::nullopt},
        CreateCase{"modeNil", {{"mode", false}}, {"objc_msgSend"}, false, std::nullopt, true},
        CreateCase{
            "settingsRefused", {{"apply", false}}, {"objc_msgSend"}, false, std::nullopt, true},
        CreateCase{
            "displayIdZero", {{"displayId", 0}}, {"objc_msgSend"}, false, std::nullopt, true},
        CreateCase{"displayIdMissing",
                   {{"displayId", "missing"}},
                   {"objc_msgSend"},
                   false,
                   std::nullopt,
                   true},
        CreateCase{
            "displayIdText", {{"displayId", "12"}}, {"objc_msgSend"}, false, std::nullopt, true},
        CreateCase{"displayIdGiven", {{"displayId", 77}}, {"objc_msgSend"}, false, 77u}),
    [](const auto& info) { return info.param.name; });

TEST(DeskDisplay, DescriptorAndSettingsAreThoseTheSystemIsGiven) {
    auto m = mac(worldWith(ALL));
    ASSERT_NE(m, nullptr);
    auto d = deskCreateVirtualDisplay(2880, 900, 123456, [] {});
    ASSERT_TRUE(d);
    auto created = steps(*m, "create");
    ASSERT_EQ(created.size(), 1u);
    const json& desc = created[0]["descriptor"];
    EXPECT_EQ(desc["queue"], "trel-desk.display");
    EXPECT_EQ(desc["name"], "Trel Desk");
    EXPECT_EQ(desc["maxPixelsWide"], 2880);
    EXPECT_EQ(desc["maxPixelsHigh"], 900);
    EXPECT_NEAR(desc["sizeInMillimeters"][0].get<double>(), 665.018, 0.001);
    EXPECT_NEAR(desc["sizeInMillimeters"][1].get<double>(), 207.818, 0.001);
    EXPECT_EQ(desc["vendorID"], 0x7A71);
    EXPECT_EQ(desc["productID"], 0x4453);
    EXPECT_EQ(desc["serialNum"], 123456);
    EXPECT_EQ(desc["terminationHandler"], true);
    auto applied = steps(*m, "apply");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0]["settings"],
              (json{{"modes", {{{"width", 2880}, {"height", 900}, {"refreshRate", 60.0}}}},
                    {"hiDPI", 0}}));
    // The strip is listed with the desk's ids, so it is a desk display.
    EXPECT_TRUE(deskIsVirtual(d->id));
    EXPECT_EQ(platform::displays().displayBounds(d->id),
              (platform::AXRect{{1920, 0}, {2880, 900}}));
}

TEST(DeskDisplay, DroppingTheObjectRemovesTheDisplay) {
    auto m = mac(worldWith(ALL));
    ASSERT_NE(m, nullptr);
    auto d = deskCreateVirtualDisplay(1000, 700, 5, [] {});
    ASSERT_TRUE(d);
    const uint32_t id = d->id;
    EXPECT_TRUE(online(id));
    d.reset();
    EXPECT_FALSE(online(id));
    EXPECT_EQ(steps(*m, "release").size(), 1u);
}

struct OnlineCase {
    std::string name;
    json onlineAfterMs;
    double waited;
    bool online;
};

class ComingOnline : public ::testing::TestWithParam<OnlineCase> {};

TEST_P(ComingOnline, TheDisplayIsListedOnceItsTimeHasCome) {
    const OnlineCase& c = GetParam();
    ManualClock clock;
    auto m = mac(worldWith({{"onlineAfterMs", c.onlineAfterMs}}), &clock);
    ASSERT_NE(m, nullptr);
    auto d = deskCreateVirtualDisplay(2880, 900, 5, [] {});
    ASSERT_TRUE(d);
    clock.advance(c.waited);
    EXPECT_EQ(online(d->id), c.online);
}

INSTANTIATE_TEST_SUITE_P(Desk, ComingOnline,
                         ::testing::Values(OnlineCase{"atOnce", 0, 0, true},
                                           OnlineCase{"lateNotYet", 500, 0.4, false},
                                           OnlineCase{"lateThen", 500, 0.5, true},
                                           OnlineCase{"never", nullptr, 3600, false}),
                         [](const auto& info) { return info.param.name; });

TEST(DeskDisplay, TerminationRunsOnTheDisplaysQueueAndTheDisplayIsGone) {
    auto m = mac(worldWith(ALL));
    ASSERT_NE(m, nullptr);
    std::atomic<bool> called{false};
    std::atomic<bool> onMain{true};
    const std::thread::id mainThread = std::this_thread::get_id();
    auto d = deskCreateVirtualDisplay(2880, 900, 5, [&] {
        onMain = std::this_thread::get_id() == mainThread;
        called = true;
    });
    ASSERT_TRUE(d);
    auto ended = m->control({{"op", "world.displays"}, {"terminate", true}});
    ASSERT_EQ(ended["ok"], true) << ended.dump();
    const double deadline = platform::clock().now() + 5;
    while (!called && platform::clock().now() < deadline) platform::RunLoop::main().runFor(0.02);
    EXPECT_TRUE(called);
    EXPECT_FALSE(onMain);
    EXPECT_FALSE(online(d->id));
}

struct GhostCase {
    std::string name;
    uint32_t vendor, model;
    bool desk;
};

class Ghosts : public ::testing::TestWithParam<GhostCase> {};

TEST_P(Ghosts, DeskDisplaysAreKnownByVendorAndProduct) {
    const GhostCase& c = GetParam();
    auto m = mac(worldWith(
        nullptr, json::array(),
        {{{"id", 9}, {"bounds", {1920, 0, 800, 600}}, {"vendor", c.vendor}, {"model", c.model}}}));
    ASSERT_NE(m, nullptr);
    const uint64_t before = m->exchanges();
    EXPECT_EQ(deskIsVirtual(9), c.desk);
    // The product is asked only when the vendor is the desk's.
    EXPECT_EQ(m->exchanges() - before, c.vendor == 0x7A71 ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Desk, Ghosts,
                         ::testing::Values(GhostCase{"desk", 0x7A71, 0x4453, true},
                                           GhostCase{"otherProduct", 0x7A71, 0x4454, false},
                                           GhostCase{"otherVendor", 0x7A72, 0x4453, false},
                                           GhostCase{"plain", 1552, 41007, false}),
                         [](const auto& info) { return info.param.name; });

TEST(DeskDisplay, PowerRowsFollowTheOnlineList) {
    json world;
    world["displays"] = json::array(
        {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}},
         {{"id", 2}, {"bounds", {1920, 0, 800, 600}}, {"asleep", true}},
         {{"id", 3}, {"bounds", {-800, 0, 800, 600}}, {"vendor", 0x7A71}, {"model", 0x4453}},
         {{"id", 4}, {"bounds", {0, 1080, 800, 600}}, {"online", false}}});
    auto m = mac(world.dump());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(deskDisplayPower(),
              json::parse(R"([{"id":1,"asleep":false,"active":true,"desk":false},
                              {"id":2,"asleep":true,"active":false,"desk":false},
                              {"id":3,"asleep":false,"active":true,"desk":true}])"));
}

TEST(DeskDisplay, PowerRowsAreEmptyWithoutDisplaysOrWhenTheListFails) {
    for (const char* world : {R"({"displays": []})",
                              R"({"displays": {"list": [{"id": 1, "bounds": [0, 0, 10, 10]}],
                           "fail": {"online": 1001}}})"}) {
        auto m = mac(world);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(deskDisplayPower(), json::array()) << world;
    }
}

TEST(DeskDisplay, DisplaysChangeOverTime) {
    ManualClock clock;
    auto m = mac(R"({"displays": {"list": [{"id": 1, "bounds": [0, 0, 10, 10], "asleep": true}],
                    "changes": [{"at": 3, "id": 1, "asleep": false}]}})",
                 &clock);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(deskDisplayPower()[0]["asleep"], true);
    clock.advance(2.9);
    EXPECT_EQ(deskDisplayPower()[0]["asleep"], true);
    clock.advance(0.1);
    EXPECT_EQ(deskDisplayPower()[0]["asleep"], false);
    auto changed =
        m->control({{"op", "world.displays"}, {"change", {{"id", 1}, {"active", false}}}});
    ASSERT_EQ(changed["ok"], true) << changed.dump();
    EXPECT_EQ(deskDisplayPower()[0]["active"], false);
}

struct AsleepCase {
    std::string name;
    json rows;
    uint32_t excluding;
    bool asleep;
};

class UserDisplaysAsleep : public ::testing::TestWithParam<AsleepCase> {};

TEST_P(UserDisplaysAsleep, AsleepWinsAndNothingActiveIsAsleep) {
    const AsleepCase& c = GetParam();
    EXPECT_EQ(deskRowsAsleep(c.rows, c.excluding), c.asleep);
}

json row(json id, bool asleep, bool active, bool desk = false) {
    return {{"id", id}, {"asleep", asleep}, {"active", active}, {"desk", desk}};
}

INSTANTIATE_TEST_SUITE_P(
    Desk, UserDisplaysAsleep,
    ::testing::Values(
        AsleepCase{"none", json::array(), 0, true},
        AsleepCase{"onlyTheDesksOwn", json::array({row(5, false, true)}), 5, true},
        AsleepCase{"allMarkedDesk", json::array({row(5, false, true, true)}), 0, true},
        AsleepCase{"oneActive", json::array({row(1, false, true)}), 0, false},
        AsleepCase{"asleepBeatsActive", json::array({row(1, false, true), row(2, true, false)}), 0,
                   true},
        AsleepCase{"neitherAsleepNorActive", json::array({row(1, false, false)}), 0, true},
        AsleepCase{"asleepDeskDoesNotCount",
                   json::array({row(1, false, true), row(5, true, false, true)}), 0, false},
        AsleepCase{"excludedAsleepDoesNotCount",
                   json::array({row(1, false, true), row(5, true, false)}), 5, false},
        AsleepCase{"nonIntegerIdNeverExcluded", json::array({row("5", true, false)}), 5, true},
        AsleepCase{"wrongTypesCountFalse",
                   json::array({{{"id", 1}, {"asleep", "yes"}, {"active", 1}, {"desk", "no"}}}), 0,
                   true},
        AsleepCase{"rowsNotObjectsSkipped", json::array({1, row(1, false, true)}), 0, false}),
    [](const auto& info) { return info.param.name; });

struct ChildCase {
    std::string name;
    std::optional<json> child;
    bool asleep;  // the in-process reading says awake
};

class AsleepFromChild : public ::testing::TestWithParam<ChildCase> {};

TEST_P(AsleepFromChild, TheChildsRowsWhenTheyHaveTheirShapeElseThisProcesssReading) {
    const ChildCase& c = GetParam();
    auto m = mac(R"({"displays": [{"id": 1, "bounds": [0, 0, 10, 10]}]})");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(deskUserDisplaysAsleepFrom(c.child, 0), c.asleep);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, AsleepFromChild,
    ::testing::Values(ChildCase{"childSaysAsleep", json{{"displays", {row(1, true, false)}}}, true},
                      ChildCase{"childSaysNone", json{{"displays", json::array()}}, true},
                      ChildCase{"noChild", std::nullopt, false},
                      ChildCase{"notAnObject", json::array({row(1, true, false)}), false},
                      ChildCase{"noDisplays", json{{"rows", {row(1, true, false)}}}, false},
                      ChildCase{"displaysNotAnArray", json{{"displays", "asleep"}}, false},
                      ChildCase{"aRowNotAnObject", json{{"displays", {row(1, true, false), 5}}},
                                false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trel::desk
