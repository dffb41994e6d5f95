// `trel-ax observe-server` as the desktop application drives it, against trel-sim: request lines
// in, reply lines out, in order; observations read through child processes; the inspect, mutate
// and verify cycle of the mutation kinds; and the ways the server ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/protocol/observe/observe_server_fixture.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::Child;
using support::SimProcess;

constexpr int EDITOR_PID = 300;
constexpr int OTHER_PID = 301;

// An editor in front with a Save button whose press renames it, a text area with an identifier,
// and a second application with a window of its own.
const char* WORLD = R"({
  "symbols": {"default": ["_AXUIElementGetWindow", "GetProcessForPID"]},
  "front": 300,
  "apps": [
    {"pid": 300, "bundleId": "com.example.Editor", "name": "Editor",
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 800, 600], "windowNumber": 42,
        "attrs": {"AXTitle": "Doc"},
        "children": [
          {"id": "save", "role": "AXButton", "frame": [10, 10, 60, 24],
           "attrs": {"AXTitle": "Save"},
           "actions": {"AXPress": [{"set": {"AXTitle": "Saved"}}]}},
          {"id": "body", "role": "AXTextArea", "frame": [10, 60, 400, 200],
           "attrs": {"AXIdentifier": "body-text", "AXValue": "Dear team",
                     "AXSelectedText": "team", "AXSelectedTextRange": {"range": [5, 4]},
                     "AXNumberOfCharacters": 100},
           "params": {"AXStringForRange": "Dear"}},
          {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField",
           "frame": [10, 300, 200, 24],
           "attrs": {"AXDescription": "Password", "AXValue": "hunter2",
                     "AXSelectedText": "hunter2", "AXSelectedTextRange": {"range": [0, 7]},
                     "AXNumberOfCharacters": 7},
           "params": {"AXStringForRange": "hunter2"}}
        ]}
     ]},
    {"pid": 301, "bundleId": "com.example.Other", "name": "Other",
     "children": [{"id": "otherWin", "role": "AXWindow", "frame": [900, 0, 300, 300],
                   "windowNumber": 43}]}
  ]
})";

class ObserveServer : public ObserveServerFixture {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer(WORLD)); }
    json snapshot() { return request("s", {{"kind", "snapshot"}, {"pid", EDITOR_PID}}); }
};

struct LineCase {
    std::string name;
    std::string line;
    json reply;  // the whole reply, or a result to compare key by key (volatile keys skipped)
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ObserveLines : public ObserveServer, public ::testing::WithParamInterface<LineCase> {};

const json INVALID =
    json::parse(R"({"id":null,"result":{"status":"unavailable","reason":"invalid-request"}})");

TEST_P(ObserveLines, AnswersEachLine) {
    json reply = ask(GetParam().line);
    const json& want = GetParam().reply;
    if (want == INVALID) {
        EXPECT_EQ(reply, INVALID);
        return;
    }
    EXPECT_EQ(reply["id"], want["id"]);
    for (auto it = want["result"].begin(); it != want["result"].end(); ++it)
        EXPECT_EQ(reply["result"][it.key()], it.value()) << it.key() << " in " << reply;
    EXPECT_EQ(reply["result"]["source"], "trel-ax");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ObserveLines,
    ::testing::Values(
        LineCase{"no_id", R"({"request": {"kind": "windows"}})", INVALID},
        LineCase{"request_not_object", R"({"id": 1, "request": 5})", INVALID},
        LineCase{"array", R"([1, 2])", INVALID}, LineCase{"empty", "", INVALID},
        LineCase{"not_json", "hello", INVALID},
        LineCase{"empty_request", R"({"id": "a", "request": {}})",
                 json::parse(R"({"id":"a","result":{"status":"unavailable","reason":"invalid-kind",
                   "data":{"reason":"invalid-kind"},"partial":true,"version":null}})")},
        LineCase{"unknown_kind", R"({"id": [1], "request": {"kind": "weather"}})",
                 json::parse(R"({"id":[1],"result":{"status":"unavailable",
                   "reason":"unsupported-kind"}})")},
        LineCase{"windows_with_pid", R"({"id": 2, "request": {"kind": "windows", "pid": 0}})",
                 json::parse(R"({"id":2,"result":{"status":"invalid",
                   "reason":"windows-does-not-accept-scope"}})")},
        LineCase{"windows_with_app", R"({"id": 2, "request": {"kind": "windows", "app": 7}})",
                 json::parse(R"({"id":2,"result":{"status":"invalid",
                   "reason":"windows-does-not-accept-scope"}})")},
        LineCase{"unknown_app", R"({"id": 3, "request": {"kind": "windows", "app": "Nowhere"}})",
                 json::parse(R"({"id":3,"result":{"status":"unavailable",
                   "reason":"app-not-running"}})")},
        LineCase{"app_pid_mismatch",
                 R"({"id": 3, "request": {"kind": "snapshot", "app": "editor", "pid": 301}})",
                 json::parse(R"({"id":3,"result":{"status":"unavailable",
                   "reason":"app-pid-mismatch"}})")},
        LineCase{"terminal_without_pid", R"({"id": 4, "request": {"kind": "terminal"}})",
                 json::parse(R"({"id":4,"result":{"status":"unavailable",
                   "reason":"pid-required"}})")},
        LineCase{"terminal_pid_zero", R"({"id": 4, "request": {"kind": "terminal", "pid": 0}})",
                 json::parse(R"({"id":4,"result":{"status":"unavailable",
                   "reason":"pid-required"}})")},
        LineCase{"snapshot_region", R"({"id": 5, "request": {"kind": "snapshot", "region": null}})",
                 json::parse(R"({"id":5,"result":{"status":"invalid",
                   "reason":"snapshot-region-unsupported"}})")},
        LineCase{"ocr_scoped", R"({"id": 6, "request": {"kind": "ocr", "pid": 300}})",
                 json::parse(R"({"id":6,"result":{"status":"invalid",
                   "reason":"scoped-ocr-unsupported"}})")},
        LineCase{"ocr_without_height",
                 R"({"id": 6, "request": {"kind": "ocr", "region": {"x":0,"y":0,"width":5}}})",
                 json::parse(R"({"id":6,"result":{"status":"unavailable",
                   "reason":"region-required"}})")},
        LineCase{
            "ocr_without_permission",
            R"({"id": 6, "request": {"kind": "ocr", "region": {"x":0,"y":0,"width":50,"height":20}}})",
            json::parse(R"({"id":6,"result":{"status":"unavailable","reason":null,
                   "data":{"status":"unavailable","reason":"screen-permission"}}})")},
        LineCase{"wait_without_version",
                 R"({"id": 7, "request": {"kind": "wait_for_change", "sinceVersion": ""}})",
                 json::parse(R"({"id":7,"result":{"status":"unavailable",
                   "reason":"version-required"}})")},
        LineCase{
            "wait_pid_zero",
            R"({"id": 7, "request": {"kind": "wait_for_change", "pid": 0, "sinceVersion": "v"}})",
            json::parse(R"({"id":7,"result":{"status":"unavailable",
                   "reason":"snapshot-failed"}})")},
        LineCase{"element_without_id", R"({"id": 8, "request": {"kind": "element"}})",
                 json::parse(R"({"id":8,"result":{"status":"unavailable",
                   "reason":"element-id-required"}})")},
        LineCase{"element_two_parts",
                 R"({"id": 8, "request": {"kind": "element", "elementId": "300:1"}})",
                 json::parse(R"({"id":8,"result":{"status":"unavailable",
                   "reason":"stale-or-invalid-element"}})")},
        LineCase{"element_bad_pid",
                 R"({"id": 8, "request": {"kind": "element", "elementId": "x:1:abc"}})",
                 json::parse(R"({"id":8,"result":{"status":"unavailable",
                   "reason":"stale-or-invalid-element"}})")}),
    [](const auto& info) { return info.param.name; });

TEST_F(ObserveServer, TheIdIsEchoedAsSentEvenNull) {
    json reply = ask(R"({"id": null, "request": {"kind": "windows"}})");
    ASSERT_TRUE(reply.contains("id"));
    EXPECT_TRUE(reply["id"].is_null());
    EXPECT_EQ(reply["result"]["status"], "ok");
    EXPECT_EQ(reply["result"]["partial"], false);
    EXPECT_EQ(reply["result"]["data"]["windows"].size(), 2u);
    EXPECT_EQ(ask(R"({"id": {"deep": [1.5, "x"]}, "request": {"kind": "weather"}})")["id"],
              json::parse(R"({"deep": [1.5, "x"]})"));
}

TEST_F(ObserveServer, ALineOfTheLimitIsReadAndOneByteMoreIsNot) {
    auto padded = [](size_t size) {
        std::string line = R"({"id": 9, "request": {"kind": "weather"}})";
        line.insert(line.size() - 1, size - line.size(), ' ');
        return line;
    };
    EXPECT_EQ(ask(padded(65536))["id"], 9);
    EXPECT_EQ(ask(padded(65537)), INVALID);
    // The server reads on after a dropped line.
    EXPECT_EQ(ask(R"({"id": 10, "request": {"kind": "weather"}})")["id"], 10);
}

TEST_F(ObserveServer, SnapshotsOfAnUnchangedScreenShareTheirVersion) {
    json first = snapshot(), second = snapshot();
    ASSERT_EQ(first["result"]["status"], "ok") << first;
    EXPECT_NE(first["result"]["observationId"], second["result"]["observationId"]);
    EXPECT_EQ(first["result"]["version"], second["result"]["version"]);
    const std::string version = first["result"]["version"];
    json save = row(first, "Save");
    ASSERT_TRUE(save.is_object()) << first;
    EXPECT_EQ(save["elementId"], "300:" + std::to_string(save["index"].get<int>()) + ":" + version);
}

TEST_F(ObserveServer, AnElementIsReadAgainWithItsSelectionAndText) {
    json snap = snapshot();
    json body = row(snap, "Dear team");
    ASSERT_TRUE(body.is_object()) << snap;
    json reply = request(1, {{"kind", "element"},
                             {"elementId", body["elementId"]},
                             {"textRange", {{"location", 0}, {"length", 4}}}});
    ASSERT_EQ(reply["result"]["status"], "ok") << reply;
    const json& data = reply["result"]["data"];
    EXPECT_EQ(data["selectedText"], "team");
    EXPECT_EQ(data["selectedTextRange"], json::parse(R"({"location":5,"length":4})"));
    EXPECT_EQ(data["numberOfCharacters"], 100);
    EXPECT_EQ(data["text"], "Dear");
    EXPECT_EQ(data["textRange"], json::parse(R"({"location":0,"length":4})"));
    EXPECT_EQ(reply["result"]["version"], snap["result"]["version"]);

    auto refusal = [&](const json& range) {
        json r = request(
            2, {{"kind", "element"}, {"elementId", body["elementId"]}, {"textRange", range}});
        return r["result"]["reason"];
    };
    EXPECT_EQ(refusal({{"location", 0}, {"length", 0}}), "text-unavailable");
    EXPECT_EQ(refusal({{"location", -1}, {"length", 5}}), "text-unavailable");
    EXPECT_EQ(refusal({{"location", 0}, {"length", 16001}}), "text-unavailable");
    EXPECT_EQ(refusal({{"location", 90}, {"length", 20}}), "range-out-of-bounds");
    EXPECT_EQ(request(3, {{"kind", "element"},
                          {"elementId", body["elementId"]},
                          {"textRange", "all"}})["result"]["status"],
              "ok");
    EXPECT_EQ(request(4, {{"kind", "element"},
                          {"elementId", body["elementId"]},
                          {"pid", OTHER_PID}})["result"]["reason"],
              "stale-or-invalid-element");
}

TEST_F(ObserveServer, ASecureFieldShowsNoTextThroughTheElementKind) {
    json snap = snapshot();
    json pw = row(snap, "Password");
    ASSERT_TRUE(pw.is_object()) << snap;
    json reply = request(1, {{"kind", "element"}, {"elementId", pw["elementId"]}});
    ASSERT_EQ(reply["result"]["status"], "ok") << reply;
    EXPECT_FALSE(reply["result"]["data"].contains("selectedText"));
    // Where the selection lies and how long it is tell a secret's length too.
    EXPECT_FALSE(reply["result"]["data"].contains("selectedTextRange"));
    // The dump's row keeps its own hidden count (null); nothing live is merged in.
    EXPECT_TRUE(reply["result"]["data"].value("numberOfCharacters", json()).is_null());
    EXPECT_EQ(reply.dump().find("hunter2"), std::string::npos);
    json range = request(2, {{"kind", "element"},
                             {"elementId", pw["elementId"]},
                             {"textRange", {{"location", 0}, {"length", 7}}}});
    EXPECT_EQ(range["result"]["reason"], "text-unavailable");
}

TEST_F(ObserveServer, AnyChangeOnScreenMakesOldElementIdsStale) {
    json snap = snapshot();
    json body = row(snap, "Dear team");
    ASSERT_TRUE(body.is_object()) << snap;
    ASSERT_TRUE(
        sim_->control()
            .command({{"op", "world.set"}, {"element", "save"}, {"attrs", {{"AXTitle", "Store"}}}})
            .ok());
    json reply = request(1, {{"kind", "element"}, {"elementId", body["elementId"]}});
    EXPECT_EQ(reply["result"]["reason"], "stale-or-invalid-element");
}

TEST_F(ObserveServer, AWaitSeesAChangeMadeWhileItWaits) {
    json snap = snapshot();
    const std::string version = snap["result"]["version"];
    ASSERT_TRUE(server_->writeLine(json{
        {"id", "w"},
        {"request",
         {{"kind", "wait_for_change"},
          {"pid", EDITOR_PID},
          {"sinceVersion", version},
          {"timeoutMs", 10000}}}}.dump()));
    ASSERT_TRUE(
        sim_->control()
            .command({{"op", "world.set"}, {"element", "save"}, {"attrs", {{"AXTitle", "Store"}}}})
            .ok());
    auto line = server_->readLine(15);
    ASSERT_TRUE(line) << server_->errorText();
    json reply = json::parse(*line);
    EXPECT_EQ(reply["result"]["status"], "ok");
    EXPECT_EQ(reply["result"]["data"]["changed"], true);
    // A title change is among no notification the server registers: only its poll finds it.
    EXPECT_EQ(reply["result"]["data"]["mechanism"], "poll");
    EXPECT_NE(reply["result"]["version"], version);
    EXPECT_TRUE(row(reply, "Store").is_object());
}

// A hung application's snapshot is the partial dump read within the dump's own budget, not a
// child killed at its limit; the wait that follows answers within its time-out.
TEST_F(ObserveServer, AHungApplicationGivesAPartialSnapshotInTime) {
    ASSERT_TRUE(sim_->control()
                    .command({{"op", "world.latency"}, {"pid", EDITOR_PID}, {"unresponsive", true}})
                    .ok());
    json snap = snapshot();
    EXPECT_EQ(snap["result"]["status"], "partial") << snap;
    EXPECT_EQ(snap["result"]["data"]["partial"], true) << snap;
    json wait = request("w", {{"kind", "wait_for_change"},
                              {"pid", EDITOR_PID},
                              {"sinceVersion", snap["result"].value("version", "v")},
                              {"timeoutMs", 2000}});
    EXPECT_TRUE(wait["result"].contains("status")) << wait;
}

TEST_F(ObserveServer, AWaitOnAQuietApplicationTimesOutUnchanged) {
    json snap = snapshot();
    const std::string version = snap["result"]["version"];
    json reply = request("w", {{"kind", "wait_for_change"},
                               {"pid", EDITOR_PID},
                               {"sinceVersion", version},
                               {"timeoutMs", 50}});
    EXPECT_EQ(reply["result"]["status"], "ok");
    EXPECT_EQ(reply["result"]["data"],
              json::parse(R"({"changed":false,"mechanism":"ax-notification+poll-fallback"})"));
    EXPECT_EQ(reply["result"]["version"], version);
    EXPECT_EQ(reply["result"]["partial"], false);
}

TEST_F(ObserveServer, InspectMutateVerify) {
    json inspected =
        request("i", {{"kind", "window-inspect"}, {"pid", EDITOR_PID}, {"windowId", 42}});
    ASSERT_EQ(inspected["source"], "trel-ax");
    EXPECT_FALSE(inspected.contains("observationId"));
    EXPECT_FALSE(inspected["result"].contains("observationId"));
    const json& result = inspected["result"];
    ASSERT_EQ(result["status"], "ok") << inspected;
    int target = -1;
    for (const auto& r : result["rows"])
        if (r["label"] == "Save") target = r["i"];
    ASSERT_GE(target, 0) << result;

    auto before = sim_->control().lastSeq();
    ASSERT_TRUE(before.ok());
    json mutated = request("m", {{"kind", "mutate"},
                                 {"pid", EDITOR_PID},
                                 {"windowId", 42},
                                 {"sequence", result["sequence"]},
                                 {"target", target},
                                 {"action", "press"}});
    ASSERT_EQ(mutated["result"]["status"], "ok") << mutated;
    EXPECT_EQ(mutated["result"]["receipt"]["action"], "press");
    EXPECT_EQ(mutated["result"]["receipt"]["pid"], EDITOR_PID);
    EXPECT_EQ(mutated["source"], "trel-ax");
    EXPECT_TRUE(
        sim_->control()
            .waitFor({{"kind", "perform"}, {"action", "AXPress"}, {"element", "save"}}, 5, *before)
            .ok());
    // The world changed, and an observation says so.
    EXPECT_TRUE(row(snapshot(), "Saved").is_object());

    json again = request("m2", {{"kind", "mutate"},
                                {"pid", EDITOR_PID},
                                {"windowId", 42},
                                {"sequence", result["sequence"]},
                                {"target", target},
                                {"action", "press"}});
    EXPECT_EQ(again["result"], json::parse(R"({"status":"refused","reason":"stale-sequence"})"));
}

TEST_F(ObserveServer, AnOlderSequenceIsStaleAfterANewInspection) {
    json first = request(1, {{"kind", "window-inspect"}, {"pid", EDITOR_PID}, {"windowId", 42}});
    json second = request(2, {{"kind", "window-inspect"}, {"pid", EDITOR_PID}, {"windowId", 42}});
    // A new server numbers its inspections from 1.
    EXPECT_EQ(first["result"]["sequence"], 1) << first;
    EXPECT_EQ(second["result"]["sequence"], 2) << second;
    json stale = request(3, {{"kind", "mutate"},
                             {"pid", EDITOR_PID},
                             {"windowId", 42},
                             {"sequence", first["result"]["sequence"]},
                             {"target", 1},
                             {"action", "press"}});
    EXPECT_EQ(stale["result"]["reason"], "stale-sequence");
}

TEST_F(ObserveServer, TheOtherMutationKindsAnswerThroughTheSameReply) {
    json watch = request(1, {{"kind", "control-watch"}, {"pids", {0, -4}}});
    EXPECT_EQ(watch, json::parse(R"({"id":1,"source":"trel-ax",
                                     "result":{"status":"ok","watching":0,"tap":false}})"));
    EXPECT_EQ(request(2, {{"kind", "menu-shortcut"}, {"pid", 0}})["result"]["reason"],
              "invalid-request");
    EXPECT_EQ(request(3, {{"kind", "background-probe"}, {"pid", 0}})["result"]["reason"],
              "invalid-request");
}

TEST_F(ObserveServer, TheEndOfInputEndsTheServerAfterItsLastAnswer) {
    ASSERT_TRUE(server_->writeLine(R"({"id": 1, "request": {"kind": "snapshot", "pid": 300}})"));
    server_->closeStdin();
    auto line = server_->readLine(20);
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["id"], 1);
    EXPECT_EQ(server_->wait(10), 0);
}

TEST_F(ObserveServer, SigtermEndsTheServerWithStatusZero) {
    EXPECT_EQ(ask(R"({"id": 1, "request": {"kind": "weather"}})")["id"], 1);
    ASSERT_TRUE(server_->signal(SIGTERM));
    EXPECT_EQ(server_->wait(10), 0);
}

TEST(ObserveServerWatch, AKeyPressInAWatchedFrontApplicationIsAnIntervention) {
    json world = json::parse(WORLD);
    world["permissions"] = {{"input", true}};
    auto sim = SimProcess::start(world.dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    auto server = (*sim)->startTrelAx({"observe-server"});
    ASSERT_TRUE(server.ok()) << server.error().describe();
    ASSERT_TRUE((*server)->writeLine(
        R"({"id": 1, "request": {"kind": "control-watch", "pids": [300, 300]}})"));
    auto reply = (*server)->readLine(20);
    ASSERT_TRUE(reply);
    json watch = json::parse(*reply);
    EXPECT_EQ(watch["result"]["watching"], 1);
    EXPECT_EQ(watch["result"]["tap"], true);
    ASSERT_TRUE((*sim)->control().command({{"op", "world.event"}, {"type", 10}}).ok());
    auto line = (*server)->readLine(10);
    ASSERT_TRUE(line) << (*server)->errorText();
    json event = json::parse(*line);
    EXPECT_EQ(event["event"], "intervention");
    EXPECT_EQ(event["pid"], EDITOR_PID);
    EXPECT_EQ(event["windowId"], 0);
    EXPECT_EQ(event["input"], "key");
    EXPECT_EQ(event["source"], "trel-ax");
    // Watching nothing removes the tap: later keys are not reported.
    ASSERT_TRUE((*server)->writeLine(R"({"id": 2, "request": {"kind": "control-watch"}})"));
    auto off = (*server)->readLine(10);
    ASSERT_TRUE(off);
    EXPECT_EQ(json::parse(*off)["result"]["tap"], false);
}

TEST(ObserveServerParent, TheServerEndsWhenItsParentDies) {
    auto sim = SimProcess::start(WORLD);
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    auto server = (*sim)->startTrelAxUnderParent({"observe-server"});
    ASSERT_TRUE(server.ok()) << server.error().describe();
    ASSERT_TRUE((*server)->writeLine(R"({"id": 1, "request": {"kind": "weather"}})"));
    ASSERT_TRUE((*server)->readLine(20));
    ASSERT_TRUE((*server)->killParent());
    EXPECT_EQ((*server)->wait(10), 0);
}

}  // namespace
}  // namespace trel::tests
