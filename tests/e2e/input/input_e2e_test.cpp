// The daemon's input methods as a whole trel-ax daemon against trel-sim: requests on the daemon's
// socket, and in the simulator's journal the events it posted, their sources and their timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/daemon/daemon_process.h"
#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::daemon::e2e::DaemonClient;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;
using Lines = std::vector<std::string>;

constexpr int64_t MARKER = 0x5452454C;
constexpr int TAP_HID = 0;
constexpr int STATE_HID_SYSTEM = 1;

// A reader under the pointer's area, so that posted mouse events have somewhere to go.
const char* const WORLD = R"({
  "front": 6100,
  "apps": [{"pid": 6100, "bundleId": "com.example.pad", "name": "Pad",
            "children": [{"id": "win", "role": "AXWindow", "frame": [0, 0, 800, 600],
                          "windowNumber": 71, "attrs": {"AXTitle": "Pad"}}]}]
})";

int64_t fieldOf(const json& event, const char* number) {
    const json& fields = event.value("fields", json::object());
    return fields.contains(number) && fields[number].is_number_integer()
               ? fields[number].get<int64_t>()
               : -1;
}

std::string number(const json& v) {
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", v.get<double>());
    return buf;
}

// One posted event as a line: "mouse 1 at 10,20 button 0 state 1", "key-down 55 flags 0x100000",
// "key-down 0 flags 0x0 text ab", "wheel -3,0 flags 0x20000".
std::string summary(const json& e) {
    const int64_t type = e.value("type", int64_t{-1});
    char flags[32];
    std::snprintf(flags, sizeof flags, "0x%llx",
                  static_cast<unsigned long long>(e.value("flags", uint64_t{0})));
    if (type == 10 || type == 11) {
        std::string out = std::string(type == 10 ? "key-down " : "key-up ") +
                          std::to_string(e.value("keyCode", 0)) + " flags " + flags;
        const std::string text = e.value("unicode", "");
        if (!text.empty()) out += " text " + text;
        return out;
    }
    if (type == 22)
        return "wheel " + std::to_string(fieldOf(e, "96")) + "," +
               std::to_string(fieldOf(e, "97")) + " flags " + flags;
    std::string out = "mouse " + std::to_string(type) + " at " + number(e["location"][0]) + "," +
                      number(e["location"][1]) + " button " + std::to_string(fieldOf(e, "3"));
    if (const int64_t state = fieldOf(e, "1"); state >= 0) out += " state " + std::to_string(state);
    if (e.value("flags", uint64_t{0}) != 0) out += std::string(" flags ") + flags;
    return out;
}

class InputE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto sim = SimProcess::start(WORLD);
        ASSERT_TRUE(sim) << sim.error().describe();
        sim_ = std::move(*sim).release();
        const std::string socket = sim_->dir().file("d.sock");
        auto daemon = sim_->startTrelAx({"daemon", "--socket=" + socket});
        ASSERT_TRUE(daemon) << daemon.error().describe();
        daemon_ = std::move(*daemon).release();
        auto ready = daemon_->readLine(30);
        ASSERT_TRUE(ready) << daemon_->takeOutput();
        client_ = DaemonClient::connect(socket).release();
        ASSERT_TRUE(client_);
    }
    static void TearDownTestSuite() {
        delete client_;
        delete daemon_;
        delete sim_;
        client_ = nullptr;
        daemon_ = nullptr;
        sim_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(client_) << "no daemon";
        auto seq = sim_->control().lastSeq();
        ASSERT_TRUE(seq);
        since_ = *seq;
    }

    static json request(const std::string& method, json params) {
        return {{"jsonrpc", "2.0"}, {"id", ++nextId_}, {"method", method}, {"params", params}};
    }
    static json call(const std::string& method, json params = json::object()) {
        auto reply = client_->call(request(method, std::move(params)));
        EXPECT_TRUE(reply) << method;
        return reply ? *reply : json();
    }
    static void control(json op) {
        auto answer = sim_->control().command(op);
        ASSERT_TRUE(answer) << answer.error().describe();
    }

    std::vector<json> journal() {
        auto entries = sim_->control().journal(since_);
        EXPECT_TRUE(entries);
        return entries ? *entries : std::vector<json>();
    }
    std::vector<json> postEntries() {
        std::vector<json> out;
        for (const json& e : journal())
            if (e.value("kind", "") == "post-event") out.push_back(e);
        return out;
    }
    Lines posted() {
        Lines out;
        for (const json& e : postEntries()) out.push_back(summary(e["event"]));
        return out;
    }

    static SimProcess* sim_;
    static Child* daemon_;
    static DaemonClient* client_;
    static int64_t nextId_;
    uint64_t since_ = 0;
};

SimProcess* InputE2E::sim_ = nullptr;
Child* InputE2E::daemon_ = nullptr;
DaemonClient* InputE2E::client_ = nullptr;
int64_t InputE2E::nextId_ = 0;

// ---- what each method posts

struct Posting {
    std::string name;
    std::string method;
    json params;
    json result;  // the reply's result, "ok" included
    Lines events;
};

class Postings : public InputE2E, public ::testing::WithParamInterface<Posting> {};

TEST_P(Postings, PostExactlyTheirEvents) {
    const Posting& c = GetParam();
    json reply = call(c.method, c.params);
    EXPECT_EQ(reply["result"], c.result) << reply;
    EXPECT_EQ(posted(), c.events);
}

Lines clicks(const std::string& at, int down, int button, int count, const char* flags = "") {
    Lines out;
    for (int i = 1; i <= count; ++i) {
        std::string tail = " button " + std::to_string(button) + " state " + std::to_string(i) +
                           (*flags ? std::string(" flags ") + flags : "");
        out.push_back("mouse " + std::to_string(down) + " at " + at + tail);
        out.push_back("mouse " + std::to_string(down + 1) + " at " + at + tail);
    }
    return out;
}
Lines cat(std::vector<Lines> parts) {
    Lines out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Lines pairOf(const std::string& text) {
    return {"key-down 0 flags 0x0 text " + text, "key-up 0 flags 0x0 text " + text};
}
const Lines RETURN_KEY = {"key-down 36 flags 0x0", "key-up 36 flags 0x0"};
json ok(json result) {
    result["ok"] = true;
    result["method"] = "cgevent";
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Postings,
    ::testing::Values(
        Posting{"double click",
                "clickat",
                {{"x", 10.4}, {"y", 20}, {"button", "double"}},
                ok({{"clicks", 2}, {"x", 10}, {"y", 20}}),
                cat({{"mouse 5 at 10,20 button 0"}, clicks("10,20", 1, 0, 2)})},
        Posting{"count clamped to a triple click",
                "clickat",
                {{"x", 3}, {"y", 4}, {"count", 9}},
                ok({{"clicks", 3}, {"x", 3}, {"y", 4}}),
                cat({{"mouse 5 at 3,4 button 0"}, clicks("3,4", 1, 0, 3)})},
        Posting{"center is the middle button for a click",
                "clickat",
                {{"x", 3}, {"y", 4}, {"kind", "center"}},
                ok({{"clicks", 1}, {"x", 3}, {"y", 4}}),
                cat({{"mouse 5 at 3,4 button 0"}, clicks("3,4", 25, 2, 1)})},
        Posting{"modifier click",
                "modifier_click",
                {{"x", 5}, {"y", 6}, {"kind", "right"}, {"mods", {"cmd", "shift"}}},
                ok({{"clicks", 1}, {"x", 5}, {"y", 6}}),
                cat({{"mouse 5 at 5,6 button 0", "key-down 55 flags 0x100000",
                      "key-down 56 flags 0x120000"},
                     clicks("5,6", 3, 1, 1, "0x120000"),
                     {"key-up 56 flags 0x100000", "key-up 55 flags 0x0"}})},
        Posting{"move to the edge",
                "mouse_move",
                {{"x", 65536}, {"y", 0.5}},
                ok({{"x", 65536}, {"y", 1}}),
                {"mouse 5 at 65536,1 button 0"}},
        Posting{
            "drag with center is the left button",
            "left_click_drag",
            {{"points",
              {{{"x", 0}, {"y", 0}}, {{"x", 30}, {"y", 3}}, {{"y", 1}}, {{"x", 30}, {"y", 9}}}},
             {"button", "center"}},
            ok({{"hops", 3}}),
            {"mouse 5 at 0,0 button 0", "mouse 1 at 0,0 button 0", "mouse 6 at 10,1 button 0",
             "mouse 6 at 20,2 button 0", "mouse 6 at 30,3 button 0", "mouse 6 at 30,5 button 0",
             "mouse 6 at 30,7 button 0", "mouse 6 at 30,9 button 0", "mouse 2 at 30,9 button 0"}},
        Posting{"right button down",
                "mouse_down",
                {{"x", 7}, {"y", 8}, {"button", "right"}},
                ok({}),
                {"mouse 5 at 7,8 button 1", "mouse 3 at 7,8 button 1"}},
        Posting{"middle button up at a point",
                "mouse_up",
                {{"x", 7}, {"y", 8}, {"button", "middle"}},
                ok({}),
                {"mouse 5 at 7,8 button 2", "mouse 26 at 7,8 button 2"}},
        Posting{"scroll rounds its deltas",
                "scrollat",
                {{"x", 1}, {"y", 2}, {"dx", 0.4}, {"dy", -2.5}, {"mods", {"shift"}}},
                ok({{"dx", 0.4}, {"dy", -2.5}}),
                {"mouse 5 at 1,2 button 0", "wheel -3,0 flags 0x20000"}},
        Posting{"scroll clamps to the wheel's range",
                "scrollat",
                {{"x", 1}, {"y", 2}, {"dx", -1e12}, {"dy", 1e12}},
                ok({{"dx", -1e12}, {"dy", 1e12}}),
                {"mouse 5 at 1,2 button 0", "wheel 2147483647,-2147483648 flags 0x0"}},
        Posting{"chord",
                "keys",
                {{"combo", "CMD+Shift+A"}},
                ok({{"keyCode", 0}}),
                {"key-down 55 flags 0x100000", "key-down 56 flags 0x120000",
                 "key-down 0 flags 0x120000", "key-up 0 flags 0x120000", "key-up 56 flags 0x100000",
                 "key-up 55 flags 0x0"}},
        Posting{"allowed neighbour of a blocked chord",
                "keys",
                {{"combo", "cmd+shift+q"}},
                ok({{"keyCode", 12}}),
                {"key-down 55 flags 0x100000", "key-down 56 flags 0x120000",
                 "key-down 12 flags 0x120000", "key-up 12 flags 0x120000",
                 "key-up 56 flags 0x100000", "key-up 55 flags 0x0"}},
        Posting{"held keys",
                "hold_key",
                {{"key", "shift+a"}, {"durationMs", 20}},
                ok({{"durationMs", 20}}),
                {"key-down 56 flags 0x20000", "key-down 0 flags 0x20000", "key-up 0 flags 0x20000",
                 "key-up 56 flags 0x20000"}},
        Posting{"typing in chunks with return between lines",
                "typefocus",
                {{"text", "abcdefghijklmnopq\nxy"}, {"raw", true}},
                ok({{"chars", 20}}),
                cat({pairOf("abcdefghijklmnop"), pairOf("q"), RETURN_KEY, pairOf("xy")})},
        Posting{"a surrogate pair is never split",
                "typefocus",
                {{"text", "abcdefghijklmno\xf0\x9f\x98\x80z"}, {"raw", true}},
                ok({{"chars", 17}}),
                cat({pairOf("abcdefghijklmno"), pairOf("\xf0\x9f\x98\x80z")})},
        Posting{"typing with a key delay",
                "typefocus",
                {{"text", "a\nb"}, {"raw", true}, {"keyDelayMs", 3}},
                ok({{"chars", 3}}),
                cat({pairOf("a"), RETURN_KEY, pairOf("b")})}),
    trel::tests::support::CaseName{});

// ---- refusals: nothing posted

struct Refusal {
    std::string name;
    std::string method;
    json params;
    std::string reason;
    std::string message;
    json data;
};

class Refusals : public InputE2E, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, PostNothing) {
    const Refusal& c = GetParam();
    json reply = call(c.method, c.params);
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_EQ(reply["error"]["reason"], c.reason);
    EXPECT_EQ(reply["error"]["message"], c.message);
    EXPECT_EQ(reply["error"]["data"], c.data);
    EXPECT_EQ(posted(), Lines{});
}

const json BLOCKED = {{"ok", false}, {"error", "combo-blocked"}};
const json INVALID = {{"ok", false}, {"error", "invalid_params"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"command q",
                "keys",
                {{"combo", "command+q"}},
                "invalid_params",
                "combo-blocked",
                BLOCKED},
        Refusal{
            "meta q", "keys", {{"combo", "meta+q"}}, "invalid_params", "combo-blocked", BLOCKED},
        Refusal{
            "super q", "keys", {{"combo", "super+q"}}, "invalid_params", "combo-blocked", BLOCKED},
        Refusal{"q cmd", "keys", {{"combo", "q+cmd"}}, "invalid_params", "combo-blocked", BLOCKED},
        Refusal{"force quit",
                "keys",
                {{"combo", "option+cmd+escape"}},
                "invalid_params",
                "combo-blocked",
                BLOCKED},
        Refusal{"held quit",
                "hold_key",
                {{"key", "cmd+q"}, {"durationMs", 10}},
                "invalid_params",
                "combo-blocked",
                BLOCKED},
        Refusal{"two keys in a chord",
                "keys",
                {{"combo", "a+b"}},
                "invalid_params",
                "unsupported-key",
                {{"ok", false}, {"error", "unsupported-key"}}},
        Refusal{"unknown modifier",
                "clickat",
                {{"x", 1}, {"y", 1}, {"mods", {"cmd", "hyper"}}},
                "invalid_params",
                "unknown-modifier",
                INVALID},
        Refusal{"unknown modifier on a scroll",
                "scrollat",
                {{"x", 1}, {"y", 1}, {"mods", {"fn"}}},
                "invalid_params",
                "unknown-modifier",
                INVALID},
        Refusal{"unknown button",
                "clickat",
                {{"x", 1}, {"y", 1}, {"button", "Sideways"}},
                "invalid_params",
                "Unknown mouse button: Sideways",
                INVALID},
        Refusal{"out of range",
                "mouse_move",
                {{"x", 65537}, {"y", 0}},
                "invalid_params",
                "Non-finite or out-of-range coordinate",
                INVALID},
        Refusal{"one drag point",
                "left_click_drag",
                {{"points", {{{"x", 1}, {"y", 1}}}}},
                "invalid_params",
                "Drag requires at least 2 finite points",
                INVALID},
        Refusal{"empty raw text",
                "typefocus",
                {{"text", ""}, {"raw", true}},
                "invalid_params",
                "Empty text",
                INVALID}),
    trel::tests::support::CaseName{});

// ---- sources, markers, timing

TEST_F(InputE2E, EveryEventComesFromAFreshMarkedSource) {
    call("clickat", {{"x", 2}, {"y", 2}, {"button", "double"}, {"mods", {"opt"}}});
    call("keys", {{"combo", "ctrl+x"}});
    call("typefocus", {{"text", "hi\nyo"}, {"raw", true}});
    std::map<int64_t, int64_t> userData;  // source -> its user data
    std::vector<int64_t> sourcesUsed;
    int posts = 0;
    for (const json& e : journal()) {
        const std::string kind = e.value("kind", "");
        if (kind == "event-source") {
            EXPECT_EQ(e["state"], STATE_HID_SYSTEM);
            userData[e["id"].get<int64_t>()] = 0;
        } else if (kind == "event-source-user-data") {
            userData[e["id"].get<int64_t>()] = e["data"].get<int64_t>();
        } else if (kind == "post-event") {
            ++posts;
            const json& event = e["event"];
            EXPECT_EQ(e["tap"], TAP_HID);
            EXPECT_EQ(event["source"], STATE_HID_SYSTEM);
            EXPECT_EQ(fieldOf(event, "42"), MARKER) << event;
            const int64_t source = event.value("sourceId", int64_t{0});
            ASSERT_TRUE(userData.count(source)) << "posted from a source not created: " << event;
            EXPECT_EQ(userData[source], MARKER);
            if (sourcesUsed.empty() || sourcesUsed.back() != source) sourcesUsed.push_back(source);
        }
    }
    EXPECT_GT(posts, 10);
    // The click, the chord, the typing, and the typing's Return as a chord of its own between
    // the typing's two pairs.
    ASSERT_EQ(sourcesUsed.size(), 5u);
    EXPECT_EQ(sourcesUsed[4], sourcesUsed[2]);
    EXPECT_EQ(std::set<int64_t>(sourcesUsed.begin(), sourcesUsed.end()).size(), 4u);
}

TEST_F(InputE2E, MultiClicksPauseTwelveMillisecondsBetweenPairs) {
    call("clickat", {{"x", 4}, {"y", 4}, {"button", "triple"}});
    std::vector<double> at;
    for (const json& e : postEntries()) at.push_back(e["t"].get<double>());
    ASSERT_EQ(at.size(), 7u);
    // move, down 1, up 1, [12 ms], down 2, up 2, [12 ms], down 3, up 3
    EXPECT_GE(at[3] - at[2], 0.0115);
    EXPECT_GE(at[5] - at[4], 0.0115);
}

TEST_F(InputE2E, ADragPausesAfterItsPressAndEachStep) {
    call("left_click_drag", {{"points", {{{"x", 0}, {"y", 0}}, {{"x", 3}, {"y", 0}}}}});
    std::vector<double> at;
    for (const json& e : postEntries()) at.push_back(e["t"].get<double>());
    ASSERT_EQ(at.size(), 6u);
    EXPECT_GE(at[2] - at[1], 0.0075);
    for (size_t i = 3; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 0.0045);
}

TEST_F(InputE2E, ReleasingWithoutAPointReleasesWhereThePointerIs) {
    call("mouse_move", {{"x", 40}, {"y", 50}});
    since_ = *sim_->control().lastSeq();
    json reply = call("mouse_up", {{"x", "not a number"}, {"button", "left"}});
    EXPECT_EQ(reply["result"], ok({}));
    EXPECT_EQ(posted(), Lines({"mouse 2 at 40,50 button 0"}));
}

TEST_F(InputE2E, ACancelledDragReleasesAtItsLastStep) {
    json points = json::array();
    for (int i = 0; i < 200; ++i) points.push_back({{"x", i * 3}, {"y", 100}});
    json drag = request("left_click_drag", {{"points", points}});
    ASSERT_TRUE(client_->send(drag));
    auto stepped = sim_->control().waitFor(
        {{"kind", "post-event"}, {"event", {{"type", 6}, {"location", {9, 100}}}}}, 10, since_);
    ASSERT_TRUE(stepped) << stepped.error().describe();
    ASSERT_TRUE(client_->call(request("cancel", {{"targetId", drag["id"]}})));
    auto reply = client_->readReply(drag["id"]);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"]["reason"], "aborted");
    EXPECT_EQ((*reply)["error"]["message"], "Drag aborted");
    std::vector<json> events;
    for (const json& e : postEntries()) events.push_back(e["event"]);
    ASSERT_GE(events.size(), 4u);
    const json& last = events.back();
    const json& step = events[events.size() - 2];
    EXPECT_EQ(last["type"], 2);
    EXPECT_EQ(step["type"], 6);
    EXPECT_EQ(last["location"], step["location"]);
    // Stopped well before the end of the path.
    EXPECT_LT(step["location"][0].get<double>(), 500);
}

TEST_F(InputE2E, CancelledTypingAnswersAbortedAtOnce) {
    json typing =
        request("typefocus", {{"text", std::string(40, 'w')}, {"raw", true}, {"keyDelayMs", 250}});
    ASSERT_TRUE(client_->send(typing));
    auto typed = sim_->control().waitFor({{"kind", "post-event"}, {"event", {{"unicode", "w"}}}},
                                         10, since_);
    ASSERT_TRUE(typed) << typed.error().describe();
    const auto cancelledAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_->call(request("cancel", {{"targetId", typing["id"]}})));
    auto reply = client_->readReply(typing["id"]);
    ASSERT_TRUE(reply);
    // Well within one key delay: the wait ends when the token is cancelled.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::milliseconds(200));
    EXPECT_EQ((*reply)["error"]["reason"], "aborted");
    EXPECT_EQ((*reply)["error"]["data"], json({{"ok", false}, {"error", "aborted"}}));
    EXPECT_LT(posted().size(), 10u);
}

TEST_F(InputE2E, WithoutAnEventSourceNothingIsPosted) {
    control({{"op", "world.eventSource"}, {"sourceCreation", "fails"}});
    json click = call("clickat", {{"x", 1}, {"y", 1}});
    json type = call("typefocus", {{"text", "x"}, {"raw", true}});
    control({{"op", "world.eventSource"}, {"sourceCreation", "succeeds"}});
    for (const json& reply : {click, type}) {
        EXPECT_EQ(reply["error"]["reason"], "unavailable") << reply;
        EXPECT_EQ(reply["error"]["message"], "CGEventSource unavailable");
    }
    EXPECT_EQ(posted(), Lines{});
}

TEST_F(InputE2E, AnEventKindThatCannotBeCreatedIsReported) {
    control({{"op", "world.eventSource"}, {"failingEventTypes", {22}}});
    json scroll = call("scrollat", {{"x", 1}, {"y", 1}, {"dy", 3}});
    control({{"op", "world.eventSource"}, {"failingEventTypes", json::array()}});
    EXPECT_EQ(scroll["error"]["reason"], "unavailable");
    EXPECT_EQ(scroll["error"]["message"], "Failed to allocate scrollWheel CGEvent");
    EXPECT_EQ(posted(), Lines({"mouse 5 at 1,1 button 0"}));
}

TEST_F(InputE2E, WithoutTrustInputIsRefused) {
    control({{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}});
    json click = call("clickat", {{"x", 1}, {"y", 1}});
    control({{"op", "world.permissions"}, {"permissions", {{"accessibility", true}}}});
    EXPECT_EQ(click["error"]["reason"], "permission_denied");
    EXPECT_EQ(click["error"]["message"], "Accessibility permission not granted");
    EXPECT_EQ(posted(), Lines{});
}

TEST_F(InputE2E, RefusalsAreRecordedAsFailedSpans) {
    call("keys", {{"combo", "cmd+q"}});
    call("hold_key", {{"key", " "}});
    json spans = call("spans")["result"]["spans"];
    ASSERT_GE(spans.size(), 2u);
    const json& chord = spans[spans.size() - 2];
    const json& held = spans[spans.size() - 1];
    EXPECT_EQ(chord["trait"], "InputDriver");
    EXPECT_EQ(chord["method"], "keyChord");
    EXPECT_EQ(chord["ok"], false);
    EXPECT_EQ(chord["reason"], "invalid_params");
    EXPECT_EQ(held["method"], "holdKey");
    EXPECT_EQ(held["ok"], false);
}

// ---- one chord across connections and lanes

class HeldAcrossConnections : public InputE2E {
  protected:
    void SetUp() override {
        InputE2E::SetUp();
        other_ = DaemonClient::connect(sim_->dir().file("d.sock"));
        ASSERT_TRUE(other_);
    }
    // Holds `key` from the suite's connection on the input lane until released, once its last
    // key is down.
    json holdDown(const std::string& key, int keyCode) {
        json hold = request("hold_key", {{"key", key}, {"durationMs", 5000}});
        hold["lane"] = 1;
        EXPECT_TRUE(client_->send(hold));
        auto down = sim_->control().waitFor(
            {{"kind", "post-event"}, {"event", {{"type", 10}, {"keyCode", keyCode}}}}, 10, since_);
        EXPECT_TRUE(down) << down.error().describe();
        return hold;
    }
    void release(const json& hold) {
        ASSERT_TRUE(client_->call(request("cancel", {{"targetId", hold["id"]}})));
        auto reply = client_->readReply(hold["id"]);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["error"]["reason"], "aborted") << *reply;
    }
    // From the other connection, on `lane`.
    json fromOther(const std::string& method, json params, int lane) {
        json r = request(method, std::move(params));
        r["lane"] = lane;
        auto reply = other_->call(r);
        EXPECT_TRUE(reply) << method;
        return reply.value_or(json());
    }
    std::unique_ptr<DaemonClient> other_;
};

TEST_F(HeldAcrossConnections, ACommandHeldAndAKeyStruckElsewhereAreOneChord) {
    const json hold = holdDown("cmd", 55);
    // Every lane but the held key's own, which runs one call at a time.
    for (int lane : {0, 2, 3}) {
        json quit = fromOther("keys", {{"combo", "q"}}, lane);
        EXPECT_EQ(quit["error"]["message"], "combo-blocked") << lane << " " << quit;
    }
    json hide = fromOther("typefocus", {{"text", "hello"}, {"raw", true}}, 2);
    EXPECT_EQ(hide["error"]["message"], "combo-blocked") << hide;
    json minimise = fromOther("keys", {{"combo", "m"}}, 0);
    EXPECT_EQ(minimise["error"]["message"], "combo-blocked") << minimise;
    // Command with A is no blocked chord.
    json all = fromOther("keys", {{"combo", "a"}}, 0);
    EXPECT_TRUE(all.contains("result")) << all;
    release(hold);
    EXPECT_EQ(posted(), (Lines{"key-down 55 flags 0x100000", "key-down 0 flags 0x0",
                               "key-up 0 flags 0x0", "key-up 55 flags 0x100000"}));
    // Once the key is up, Q alone is just Q.
    json q = fromOther("keys", {{"combo", "q"}}, 0);
    EXPECT_TRUE(q.contains("result")) << q;
}

TEST_F(HeldAcrossConnections, AKeyHeldAndACommandClickElsewhereAreOneChord) {
    const json hold = holdDown("q", 12);
    json click = fromOther("clickat", {{"x", 5}, {"y", 5}, {"mods", {"cmd"}}}, 0);
    EXPECT_EQ(click["error"]["message"], "combo-blocked") << click;
    json command = fromOther("hold_key", {{"key", "cmd"}, {"durationMs", 10}}, 2);
    EXPECT_EQ(command["error"]["message"], "combo-blocked") << command;
    json plain = fromOther("clickat", {{"x", 5}, {"y", 5}}, 0);
    EXPECT_TRUE(plain.contains("result")) << plain;
    release(hold);
    for (const std::string& line : posted())
        EXPECT_EQ(line.find("key-down 55"), std::string::npos) << line;
}

}  // namespace

// A suite of its own: it changes the keyboard layout of its simulator and daemon.
class InputLayoutE2E : public InputE2E {
  protected:
    // Presses `combo` until its key code is `expected` (the daemon notices the new input source
    // within a fraction of a second) or the deadline passes; the last reply.
    static json keysUntil(const std::string& combo, int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        json reply;
        do {
            reply = call("keys", {{"combo", combo}});
            if (reply["result"].value("keyCode", -1) == expected) break;
        } while (std::chrono::steady_clock::now() < deadline);
        return reply;
    }
};

TEST_F(InputLayoutE2E, KeysResolveThroughTheCurrentLayoutAndTheGuardFollowsIt) {
    // "q" where US has "a", "a" where US has "q"; "z" on another key with Command held.
    control({{"op", "world.keyboard"},
             {"layout",
              {{"layers",
                {{"0", {{"0", "q"}, {"12", "a"}, {"16", "z"}}},
                 {"1", {{"0", "q"}, {"12", "a"}, {"6", "z"}}}}}}}});
    EXPECT_EQ(keysUntil("z", 16)["result"]["keyCode"], 16);
    EXPECT_EQ(call("keys", {{"combo", "cmd+z"}})["result"]["keyCode"], 6);
    // Neither layer types "w": the US ANSI key.
    EXPECT_EQ(call("keys", {{"combo", "w"}})["result"]["keyCode"], 13);
    // Quitting is Command with the key that types "q" here; US's q key is this layout's "a".
    since_ = *sim_->control().lastSeq();
    json quit = call("keys", {{"combo", "cmd+q"}});
    EXPECT_EQ(quit["error"]["message"], "combo-blocked");
    EXPECT_EQ(posted(), Lines{});
    EXPECT_EQ(call("keys", {{"combo", "cmd+a"}})["result"]["keyCode"], 12);
}
