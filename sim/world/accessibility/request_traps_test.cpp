// Effects waiting for an accessibility request: about one element or any element of an
// application, after some requests have gone by, once, before the request is answered.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr const char* WORLD = R"({
  "apps": [
    {"pid": 10, "bundleId": "one", "name": "One", "front": true,
     "children": [{"id": "win", "role": "AXWindow", "frame": [0, 0, 100, 100],
                   "children": [{"id": "field", "role": "AXTextField", "attrs": {"AXValue": "v"}},
                                {"id": "other", "role": "AXButton"}]}]},
    {"pid": 20, "bundleId": "two", "name": "Two",
     "children": [{"id": "win2", "role": "AXWindow", "frame": [0, 0, 50, 50]}]}
  ]
})";

class RequestTraps : public ::testing::Test {
  protected:
    RequestTraps() : sim_(World::loadText(WORLD).value(), time_) {}

    json ask(json request) { return sim_.handle(request, Peer{4242}); }
    json ref(const char* name) {
        return sim_.withWorld([&](World& w) {
            return json::array({w.elementNamed(name)->pid(), w.elementNamed(name)->id()});
        });
    }
    json value(const char* name, const char* attribute = "AXValue") {
        return ask({{"op", proto::OP_AX_GET}, {"e", ref(name)}, {"a", attribute}, {"t", 1}});
    }
    pid_t front() {
        return sim_.withWorld([](World& w) { return w.front(); });
    }
    size_t fired() {
        json entries = ask({{"op", proto::OP_JOURNAL_READ}, {"since", 0}})["entries"];
        size_t n = 0;
        for (const auto& e : entries) n += e["kind"] == "request-trap";
        return n;
    }

    testing::SteppedTimebase time_{100};
    Simulator sim_;
};

TEST_F(RequestTraps, AnElementTrapRunsOnceAtThatElementsRequestBeforeItIsAnswered) {
    json armed = ask({{"op", "world.onRequest"},
                      {"element", "field"},
                      {"effects", {{{"set", {{"AXValue", "changed"}}}}, {{"front", 20}}}}});
    ASSERT_EQ(armed["ok"], true) << armed;
    // Requests about other elements go by.
    EXPECT_EQ(value("other", "AXRole")["v"], "AXButton");
    EXPECT_EQ(front(), 10);
    EXPECT_EQ(fired(), 0u);
    // The request it waits for sees the effects already applied.
    EXPECT_EQ(value("field")["v"], "changed");
    EXPECT_EQ(front(), 20);
    EXPECT_EQ(fired(), 1u);
    ask({{"op", proto::OP_WORLD_FRONT}, {"pid", 10}});
    EXPECT_EQ(value("field")["v"], "changed");
    EXPECT_EQ(front(), 10);
    EXPECT_EQ(fired(), 1u);
}

TEST_F(RequestTraps, AnApplicationTrapLetsTheSkippedRequestsByThenRuns) {
    ASSERT_EQ(ask({{"op", "world.onRequest"},
                   {"pid", 10},
                   {"skip", 2},
                   {"effects", {{{"front", "two"}}}}})["ok"],
              true);
    // Another application's requests do not count.
    value("win2", "AXRole");
    value("field");
    value("other", "AXRole");
    EXPECT_EQ(front(), 10);
    value("win", "AXRole");
    EXPECT_EQ(front(), 20);
}

TEST_F(RequestTraps, AnApplicationThatQuitsAtTheRequestAnswersItAsGone) {
    ASSERT_EQ(
        ask({{"op", "world.onRequest"}, {"element", "field"}, {"effects", {{{"quit", 10}}}}})["ok"],
        true);
    EXPECT_EQ(value("field")["err"], -25202);
    EXPECT_EQ(sim_.withWorld([](World& w) { return w.runningApp(10) == nullptr; }), true);
    json apps = ask({{"op", proto::OP_WS_APPS}})["apps"];
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["pid"], 20);
}

// An application that hangs, or slows down, half way through a caller's walk: the request that
// sets it off is answered; those after it wait as the application now says.
TEST_F(RequestTraps, AnApplicationCanHangOrSlowDownAtARequest) {
    struct Case {
        const char* name;
        json latency;
        int err;
        std::vector<double> slept;  // by the request after the one that set it off
    } cases[] = {
        {"hangs", {{"unresponsive", true}}, -25204, {1.0}},
        {"slows down", {{"ms", 250}}, 0, {0.25}},
        {"slows down past its time-out", {{"ms", 1500}}, -25204, {1.0}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ask({{"op", proto::OP_WORLD_LATENCY},
                       {"pid", 10},
                       {"ms", 0},
                       {"unresponsive", false}})["ok"],
                  true);
        ASSERT_EQ(ask({{"op", "world.onRequest"},
                       {"pid", 10},
                       {"effects", {{{"latency", c.latency}}}}})["ok"],
                  true)
            << c.name;
        time_.slept.clear();
        EXPECT_EQ(value("field")["err"], 0) << c.name;
        EXPECT_TRUE(time_.slept.empty()) << c.name;
        EXPECT_EQ(value("field")["err"], c.err) << c.name;
        EXPECT_EQ(time_.slept, c.slept) << c.name;
        // Another application answers as before.
        time_.slept.clear();
        EXPECT_EQ(value("win2", "AXRole")["err"], 0) << c.name;
        EXPECT_TRUE(time_.slept.empty()) << c.name;
    }
}

TEST_F(RequestTraps, ATrapAnsweringAnUnknownTargetOrBadEffectsIsRefused) {
    const json bad[] = {
        {{"effects", json::array()}},
        {{"element", "nowhere"}, {"effects", json::array()}},
        {{"pid", 99}, {"effects", json::array()}},
        {{"bundleId", "nobody"}, {"effects", json::array()}},
        {{"pid", 10}, {"skip", -1}, {"effects", json::array()}},
        {{"pid", 10}, {"effects", {{{"explode", true}}}}},
        {{"pid", 10}, {"effects", {{{"latency", true}}}}},
        {{"pid", 10}, {"effects", {{{"latency", {{"ms", -1}}}}}}},
        {{"pid", 10}, {"effects", {{{"latency", {{"unresponsive", "yes"}}}}}}},
        {{"pid", 10}, {"effects", {{{"latency", {{"seconds", 1}}}}}}},
        {{"pid", 10}},
    };
    for (json r : bad) {
        r["op"] = "world.onRequest";
        EXPECT_EQ(ask(r)["ok"], false) << r;
    }
    value("field");
    EXPECT_EQ(fired(), 0u);
}

}  // namespace
}  // namespace trel::sim
