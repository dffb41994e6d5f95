#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/wire.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

using testing::SteppedTimebase;

constexpr const char* WORLD = R"({
  "permissions": {"screen": {"state": false, "request": false, "after": true}, "input": true, "microphone": 2},
  "symbols": {"default": ["_AXUIElementGetWindow", "kAXThing"], "constants": {"kAXThing": "AXThing"},
              "images": {"/F": ["f"]}},
  "apps": [
    {"pid": 10, "bundleId": "fast", "name": "Fast", "front": true, "focused": "field",
     "children": [{"id": "field", "role": "AXTextField", "frame": [0, 0, 100, 100],
                   "attrs": {"AXValue": "v"}, "settable": ["AXValue"], "actions": ["AXPress"]}]},
    {"pid": 20, "bundleId": "slow", "name": "Slow", "latencyMs": 200, "hidden": true, "policy": "accessory",
     "children": [{"id": "slowButton", "role": "AXButton", "frame": [200, 0, 100, 100], "actions": ["AXPress"]}]}
  ]
})";

class SimulatorTest : public ::testing::Test {
  protected:
    SimulatorTest() : sim_(World::loadText(WORLD).value(), time_) {}

    json ask(json request, pid_t caller = 4242) { return sim_.handle(request, Peer{caller}); }
    json axGet(json element, const char* attribute, double t) {
        return ask({{"op", proto::OP_AX_GET}, {"e", element}, {"a", attribute}, {"t", t}});
    }
    json ref(const char* name) {
        return sim_.withWorld([&](World& w) {
            return json::array({w.elementNamed(name)->pid(), w.elementNamed(name)->id()});
        });
    }

    SteppedTimebase time_{100};
    Simulator sim_;
};

TEST_F(SimulatorTest, MalformedRequestsAreAnsweredNotThrown) {
    EXPECT_EQ(ask(json::array())["error"], "bad-request");
    EXPECT_EQ(ask({{"a", 1}})["error"], "bad-request");
    EXPECT_EQ(ask({{"op", 3}})["error"], "bad-request");
    EXPECT_EQ(ask({{"op", "ax.explode"}})["error"], "unknown-op");
    EXPECT_EQ(ask({{"op", proto::OP_AX_GET}, {"e", "x"}})["err"], -25201);
    EXPECT_EQ(ask({{"op", proto::OP_AX_MULTI}, {"e", {10, 0}}, {"names", {1}}})["err"], -25201);
    EXPECT_EQ(ask({{"op", proto::OP_AX_SET},
                   {"e", {10, 0}},
                   {"a", "AXValue"},
                   {"v", {{"bad", 1}}}})["err"],
              -25201);
}

TEST_F(SimulatorTest, LatencyWithinTheTimeOutIsWaitedBeyondItIsCannotComplete) {
    struct Case {
        json element;
        const char* attribute;
        double t;
        int expectedErr;
        std::vector<double> expectedSleeps;
    };
    const std::vector<Case> cases = {
        {ref("field"), "AXValue", 1.0, 0, {}},
        {ref("slowButton"), "AXRole", 1.0, 0, {0.2}},
        {ref("slowButton"), "AXRole", 0.15, -25204, {0.15}},
        {{20, 0}, "AXTitle", 0, 0, {0.2}},  // 0: the platform default applies
        {{0, 0}, "AXRole", 0.1, 0, {}},     // the system answers this itself
    };
    for (const auto& c : cases) {
        time_.slept.clear();
        json a = axGet(c.element, c.attribute, c.t);
        EXPECT_EQ(a["err"], c.expectedErr) << c.element << " " << c.attribute << " " << a;
        EXPECT_EQ(time_.slept, c.expectedSleeps) << c.element << " " << c.attribute;
    }

    // The system-wide element's focus is asked of the front application.
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_FRONT}, {"bundleId", "slow"}})["ok"], true);
    ASSERT_EQ(
        ask({{"op", proto::OP_WORLD_LATENCY}, {"bundleId", "slow"}, {"unresponsive", true}})["ok"],
        true);
    time_.slept.clear();
    EXPECT_EQ(axGet({0, 0}, "AXFocusedUIElement", 0.5)["err"], -25204);
    EXPECT_EQ(time_.slept, std::vector<double>{0.5});
    time_.slept.clear();
    json hit = ask({{"op", proto::OP_AX_HIT}, {"e", {0, 0}}, {"x", 250}, {"y", 50}, {"t", 0.25}});
    EXPECT_EQ(hit["err"], -25204);
    EXPECT_EQ(time_.slept, std::vector<double>{0.25});
}

TEST_F(SimulatorTest, UntrustedCallersAreRefused) {
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_PERMISSIONS},
                   {"permissions", {{"accessibility", false}}}})["ok"],
              true);
    EXPECT_EQ(ask({{"op", proto::OP_AX_TRUSTED}})["v"], false);
    EXPECT_EQ(axGet({0, 0}, "AXFocusedApplication", 1)["err"], -25211);
    EXPECT_EQ(
        ask({{"op", proto::OP_AX_PERFORM}, {"e", ref("field")}, {"a", "AXPress"}, {"t", 1}})["err"],
        -25211);
    EXPECT_TRUE(time_.slept.empty());  // refused locally, the application is never asked
}

TEST_F(SimulatorTest, PermissionRequestsAnswerAndChangeTheStateAsTheWorldSays) {
    auto preflight = [&](const char* kind) {
        return ask({{"op", proto::OP_PERM_PREFLIGHT}, {"kind", kind}})["v"];
    };
    EXPECT_EQ(preflight("screen"), false);
    EXPECT_EQ(preflight("input"), true);
    EXPECT_EQ(preflight("microphone"), 2);
    EXPECT_EQ(ask({{"op", proto::OP_PERM_REQUEST}, {"kind", "screen"}}, 77)["v"], false);
    EXPECT_EQ(preflight("screen"), true);
    EXPECT_EQ(ask({{"op", proto::OP_PERM_REQUEST}, {"kind", "microphone"}})["error"],
              "bad-request");
    json entries = ask({{"op", proto::OP_JOURNAL_READ}})["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["kind"], "permission-request");
    EXPECT_EQ(entries[0]["permission"], "screen");
    EXPECT_EQ(entries[0]["answer"], false);
    EXPECT_EQ(entries[0]["pid"], 77);
}

TEST_F(SimulatorTest, WorkspaceAndSymbols) {
    json apps = ask({{"op", proto::OP_WS_APPS}})["apps"];
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0], json({{"pid", 10},
                             {"bundleId", "fast"},
                             {"name", "Fast"},
                             {"policy", "regular"},
                             {"active", true},
                             {"hidden", false}}));
    EXPECT_EQ(apps[1]["policy"], "accessory");
    EXPECT_EQ(apps[1]["hidden"], true);

    json table = ask({{"op", proto::OP_SYM_TABLE}});
    EXPECT_EQ(table["default"], json({"_AXUIElementGetWindow", "kAXThing"}));
    EXPECT_EQ(table["constants"]["kAXThing"], "AXThing");
    EXPECT_EQ(table["images"]["/F"], json({"f"}));

    EXPECT_EQ(ask({{"op", proto::OP_SYM_PSN}, {"pid", 10}}), json({{"err", 0}, {"v", {0, 10}}}));
    EXPECT_EQ(ask({{"op", proto::OP_SYM_PSN}, {"pid", 99}})["err"], proto::PROC_NOT_FOUND);

    std::string record(2 * proto::EVENT_RECORD_BYTES, 'a');
    EXPECT_EQ(ask({{"op", proto::OP_SYM_POST_RECORD}, {"psn", {0, 10}}, {"bytes", record}}, 5)["v"],
              0);
    EXPECT_EQ(ask({{"op", proto::OP_SYM_POST_RECORD}, {"psn", {0, 99}}, {"bytes", record}}, 5)["v"],
              1001);
    EXPECT_EQ(ask({{"op", proto::OP_SYM_POST_RECORD}, {"psn", {0, 10}}, {"bytes", "00"}}, 5)["v"],
              1001);
    ask({{"op", proto::OP_SYM_POST_TO_PID}, {"pid", 10}}, 5);
    json entries = ask({{"op", proto::OP_JOURNAL_READ}})["entries"];
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["kind"], "post-record");
    EXPECT_EQ(entries[0]["to"], 10);
    EXPECT_EQ(entries[0]["bytes"], record);
    EXPECT_TRUE(entries[1]["to"].is_null());
    EXPECT_EQ(entries[2]["kind"], "post-event");
    EXPECT_EQ(entries[2]["to"], 10);
}

TEST_F(SimulatorTest, ControlOpsChangeTheWorld) {
    struct Case {
        json request;
        bool ok;
    };
    const Case cases[] = {
        {{{"op", proto::OP_WORLD_SET}, {"element", "field"}, {"attrs", {{"AXValue", "changed"}}}},
         true},
        {{{"op", proto::OP_WORLD_SET}, {"element", "nope"}, {"attrs", json::object()}}, false},
        {{{"op", proto::OP_WORLD_SET},
          {"element", "field"},
          {"attrs", {{"AXValue", {{"point", 1}}}}}},
         false},
        {{{"op", proto::OP_WORLD_FRONT}, {"pid", 99}}, false},
        {{{"op", proto::OP_WORLD_QUIT}, {"bundleId", "nope"}}, false},
        {{{"op", proto::OP_WORLD_LAUNCH}, {"app", {{"pid", 10}}}}, false},
        {{{"op", proto::OP_WORLD_PERMISSIONS}, {"permissions", {{"camera", true}}}}, false},
        {{{"op", proto::OP_WORLD_LOAD}, {"world", {{"apps", 1}}}}, false},
    };
    for (const auto& c : cases) {
        json a = ask(c.request);
        EXPECT_EQ(a["ok"], c.ok) << c.request << " -> " << a;
        if (!c.ok) {
            EXPECT_TRUE(a["error"].is_string());
        }
    }
    EXPECT_EQ(axGet(ref("field"), "AXValue", 1)["v"], "changed");
    json element = ask({{"op", proto::OP_WORLD_ELEMENT}, {"element", "field"}});
    EXPECT_EQ(element["role"], "AXTextField");
    EXPECT_EQ(element["attrs"]["AXValue"], "changed");

    ASSERT_EQ(ask({{"op", proto::OP_WORLD_QUIT}, {"pid", 10}})["ok"], true);
    EXPECT_EQ(axGet({10, 0}, "AXRole", 1)["err"], -25202);
    json launched = ask({{"op", proto::OP_WORLD_LAUNCH}, {"bundleId", "fast"}, {"front", true}});
    EXPECT_EQ(launched["pid"], 10);
    EXPECT_EQ(axGet({0, 0}, "AXFocusedApplication", 1)["v"], json({{"element", {10, 0}}}));
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_LOAD}, {"world", {{"apps", json::array()}}}})["ok"],
              true);
    EXPECT_EQ(ask({{"op", proto::OP_WS_APPS}})["apps"], json::array());
}

TEST_F(SimulatorTest, JournalWaitsEndWithAMatchOrTheDeadline) {
    EXPECT_EQ(ask({{"op", proto::OP_JOURNAL_WAIT},
                   {"pattern", {{"kind", "perform"}}},
                   {"timeout", 0.05}})["error"],
              "timeout");
    std::thread presser([&] {
        // Whenever it runs, the waiter below sees its entry: before it waits or while.
        ask({{"op", proto::OP_AX_PERFORM}, {"e", ref("field")}, {"a", "AXPress"}, {"t", 1}}, 31);
    });
    json a = ask({{"op", proto::OP_JOURNAL_WAIT},
                  {"pattern", {{"kind", "perform"}, {"element", "field"}}},
                  {"timeout", 30}});
    presser.join();
    ASSERT_EQ(a["ok"], true) << a;
    EXPECT_EQ(a["entry"]["pid"], 31);
    EXPECT_EQ(a["entry"]["action"], "AXPress");
    EXPECT_EQ(ask({{"op", proto::OP_JOURNAL_WAIT},
                   {"pattern", {{"kind", "perform"}}},
                   {"since", a["entry"]["seq"]},
                   {"timeout", 0}})["error"],
              "timeout");
}

TEST_F(SimulatorTest, ShutdownEndsJournalWaits) {
    std::thread stopper([&] { sim_.shutdown(); });
    json a =
        ask({{"op", proto::OP_JOURNAL_WAIT}, {"pattern", {{"kind", "never"}}}, {"timeout", 60}});
    stopper.join();
    EXPECT_EQ(a["error"], "timeout");
}

// Benchmarks say which kinds of request a run made: each request of the Mac's services counts
// once in all and once under its op, a compact one under the JSON op it stands for.
struct RequestKindCase {
    const char* name;
    json request;         // a JSON request, or null
    std::string compact;  // else these bytes (the element "field" and a time-out follow an op)
    uint64_t requests;
    const char* kind;  // null: counted under no op
};
void PrintTo(const RequestKindCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestKindTable : public SimulatorTest,
                         public ::testing::WithParamInterface<RequestKindCase> {};

TEST_P(RequestKindTable, CountsEachRequestUnderItsOp) {
    const RequestKindCase& c = GetParam();
    const json before = ask({{"op", "stats.requests"}});
    if (c.request.is_null()) {
        namespace wire = platform::sim::wire;
        wire::Writer w(false);
        std::string bytes = c.compact;
        if (bytes.size() == 1) {
            const AXElement field =
                sim_.withWorld([](World& world) { return *world.elementNamed("field"); });
            w.axHeader(static_cast<wire::Op>(bytes[0]), field, 1);
            if (bytes[0] == static_cast<char>(wire::Op::Get)) w.text("AXRole");
            bytes = w.take();
        }
        (void)sim_.handleCompact(bytes, Peer{4242});
    } else {
        json request = c.request;
        if (request.contains("e")) request["e"] = ref("field");
        (void)ask(request);
    }
    const json after = ask({{"op", "stats.requests"}});
    EXPECT_EQ(after["requests"].get<uint64_t>() - before["requests"].get<uint64_t>(), c.requests);
    json grew = json::object();
    for (const auto& [op, n] : after["byOp"].items()) {
        const uint64_t was = before["byOp"].value(op, uint64_t{0});
        if (n.get<uint64_t>() != was) grew[op] = n.get<uint64_t>() - was;
    }
    const json expected = c.kind ? json{{c.kind, 1}} : json::object();
    EXPECT_EQ(grew, expected) << grew.dump();
}

const RequestKindCase REQUEST_KIND_CASES[] = {
    {"json_read", {{"op", proto::OP_AX_GET}, {"e", 0}, {"a", "AXRole"}}, "", 1, "ax.get"},
    {"json_actions", {{"op", proto::OP_AX_ACTIONS}, {"e", 0}}, "", 1, "ax.actions"},
    {"json_refused_read", {{"op", proto::OP_AX_GET}, {"a", "AXRole"}}, "", 1, "ax.get"},
    {"json_trusted", {{"op", proto::OP_AX_TRUSTED}}, "", 1, "ax.trusted"},
    {"compact_read", nullptr, std::string(1, 1), 1, "ax.get"},
    {"compact_batch", nullptr, std::string(1, 2), 1, "ax.multi"},
    {"compact_actions", nullptr, std::string(1, 8), 1, "ax.actions"},
    {"compact_hierarchy_unreadable", nullptr, std::string(1, 9), 1, "ax.hierarchy"},
    {"compact_app", nullptr, std::string("\x0b\x14", 2), 1, "ws.app"},
    {"json_read_with_its_app",
     {{"op", proto::OP_AX_GET_APP}, {"e", 0}, {"a", "AXFocusedApplication"}},
     "",
     1,
     "ax.getApp"},
    {"compact_read_with_its_app", nullptr, std::string(1, 13), 1, "ax.getApp"},
    {"compact_no_op", nullptr, std::string("\x00", 1), 1, nullptr},
    {"compact_past_the_ops", nullptr, std::string("\xc8", 1), 1, nullptr},
    {"compact_empty", nullptr, std::string(), 1, nullptr},
    {"control_op", {{"op", proto::OP_JOURNAL_READ}}, "", 0, nullptr},
    {"world_op", {{"op", proto::OP_WORLD_FRONT}, {"bundleId", "fast"}}, "", 0, nullptr},
    {"unknown_op", {{"op", "ax.explode"}}, "", 0, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Requests, RequestKindTable, ::testing::ValuesIn(REQUEST_KIND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The bulk hierarchy copy on the compact wire is written straight from the world: it must decode
// to the very answer the copy builds as a value, whatever the nodes bend it into.
struct CompactHierarchyCase {
    const char* name;
    json listKnobs, rowKnobs;
    int64_t maxDepth, maxArrayCount;
    bool returnErrors;
    std::vector<std::string> names;
};
void PrintTo(const CompactHierarchyCase& c, std::ostream* os) {
    *os << c.name;
}

json hierarchyWorld(const CompactHierarchyCase& c) {
    json rows = json::array();
    for (int i = 0; i < 4; ++i) {
        const std::string id = "row" + std::to_string(i);
        json row = {
            {"id", id},
            {"role", "AXRow"},
            {"frame", {0, 20 * i, 100, 20}},
            {"attrs", {{"AXTitle", "Same title"}, {"AXValue", "row " + std::to_string(i)}}},
            {"children", json::array({{{"role", "AXStaticText"}, {"attrs", {{"AXValue", id}}}}})}};
        if (c.rowKnobs.contains(id))
            for (auto& [k, v] : c.rowKnobs[id].items()) row[k] = v;
        rows.push_back(row);
    }
    json list = {{"id", "list"}, {"role", "AXList"}, {"children", rows}};
    if (!c.listKnobs.is_null()) list["hierarchy"] = c.listKnobs;
    if (std::string(c.name) == "refused")
        list["failCalls"] = {{"AXUIElementCopyHierarchy", -25204}};
    return {
        {"symbols",
         {{"default", {"AXUIElementCopyHierarchy"}},
          {"constants",
           {{"kAXUIElementCopyHierarchyResultValueKey", "v"},
            {"kAXUIElementCopyHierarchyResultCountKey", "c"},
            {"kAXUIElementCopyHierarchyResultErrorKey", "e"}}}}},
        {"permissions", {{"accessibility", true}}},
        {"apps", json::array({{{"pid", 30},
                               {"children", json::array({{{"role", "AXWindow"},
                                                          {"children", json::array({list})}}})}},
                              {{"pid", 31}, {"children", json::array({{{"id", "elsewhere"}}})}}})}};
}

class CompactHierarchyTable : public ::testing::TestWithParam<CompactHierarchyCase> {};

TEST_P(CompactHierarchyTable, DecodesToTheBuiltAnswer) {
    const CompactHierarchyCase& c = GetParam();
    SteppedTimebase time(100);
    Simulator sim(World::loadText(hierarchyWorld(c).dump()).value(), time);
    const AXElement list = sim.withWorld([](World& w) { return *w.elementNamed("list"); });
    const AXValue options(platform::AXDictionary{
        {"kAXUIElementCopyHierarchyArrayAttributesKey",
         AXValue(platform::AXArray{AXValue("AXChildren")})},
        {"kAXUIElementCopyHierarchyMaxDepthKey", AXValue::integer(c.maxDepth)},
        {"kAXUIElementCopyHierarchyMaxArrayCountKey", AXValue::integer(c.maxArrayCount)},
        {"kAXUIElementCopyHierarchyReturnAttributeErrorsKey", AXValue::boolean(c.returnErrors)},
    });
    namespace wire = platform::sim::wire;
    wire::Writer request(false);
    request.axHeader(wire::Op::Hierarchy, list, 5);
    request.varint(c.names.size());
    for (const auto& name : c.names) request.text(name);
    request.value(options);
    auto answer = wire::decodeAXAnswer(sim.handleCompact(request.take(), Peer{4242}));
    ASSERT_TRUE(answer);
    Reply built = sim.withWorld([&](World& w) { return w.copyHierarchy(list, c.names, options); });
    EXPECT_EQ(answer->error, built.error);
    ASSERT_EQ(answer->hasValue, built.ok());
    if (built.ok()) {
        EXPECT_TRUE(answer->value == built.value)
            << platform::sim::encodeValue(answer->value).dump() << "\n"
            << platform::sim::encodeValue(built.value).dump();
        EXPECT_FALSE(built.value.isNone());
    }
}

const std::vector<std::string> ROW_NAMES = {"AXRole",     "AXTitle", "AXValue",
                                            "AXChildren", "AXFrame", "AXEnabled"};

const CompactHierarchyCase COMPACT_HIERARCHY_CASES[] = {
    {"whole", nullptr, json::object(), 10, 100, true, ROW_NAMES},
    {"depth_cut", nullptr, json::object(), 2, 100, true, ROW_NAMES},
    {"array_cut", nullptr, json::object(), 10, 2, true, ROW_NAMES},
    {"count_knob",
     nullptr,
     {{"row1", {{"hierarchy", {{"count", {{"AXChildren", 7}}}}}}}},
     10,
     100,
     true,
     ROW_NAMES},
    {"errors_returned",
     nullptr,
     {{"row2", {{"fail", {{"AXTitle", -25212}}}}}},
     10,
     100,
     true,
     ROW_NAMES},
    {"errors_left_out",
     nullptr,
     {{"row2", {{"fail", {{"AXTitle", -25212}}}}}},
     10,
     100,
     false,
     ROW_NAMES},
    {"incomplete_and_malformed",
     nullptr,
     {{"row0", {{"hierarchy", {{"incomplete", true}}}}},
      {"row2", {{"hierarchy", {{"entry", "malformed"}}}}},
      {"row3", {{"hierarchy", {{"record", {{"AXTitle", "malformed"}}}}}}}},
     10,
     100,
     true,
     ROW_NAMES},
    {"orphans_and_stray",
     {{"orphans", {"elsewhere", "row1"}}, {"strayKey", true}},
     json::object(),
     2,
     100,
     true,
     ROW_NAMES},
    {"a_name_twice",
     nullptr,
     json::object(),
     10,
     100,
     true,
     {"AXTitle", "AXChildren", "AXTitle", "AXValue"}},
    {"no_names", nullptr, json::object(), 10, 100, true, {}},
    {"text_keys", {{"answer", "text-keys"}}, json::object(), 10, 100, true, ROW_NAMES},
    {"not_a_dictionary", {{"answer", "not-dictionary"}}, json::object(), 10, 100, true, ROW_NAMES},
    {"refused", nullptr, json::object(), 10, 100, true, ROW_NAMES},
};
INSTANTIATE_TEST_SUITE_P(Shapes, CompactHierarchyTable,
                         ::testing::ValuesIn(COMPACT_HIERARCHY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel::sim
