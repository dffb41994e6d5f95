// A `trel-ax observe-server` told to end while a "keys" mutation waits for its typing to show,
// against trel-sim: the target is left as it was (its synthetic focus taken back, the previous
// key window and the front application put back), the recovery note goes only after that, the
// request is answered and the process exits 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/protocol/observe/observe_server_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;

constexpr int EDITOR_PID = 300;
constexpr int FRONT_PID = 301;
constexpr int TARGET_WINDOW = 42;
constexpr int KEY_WINDOW = 44;

// The editor's key window is "second"; the field to type into lies in "first" and takes no
// input, so the mutation's settle waits out its whole cap for typing that never shows.
const char* WORLD = R"({
  "symbols": {
    "default": ["_AXUIElementGetWindow", "GetProcessForPID"],
    "images": {"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight":
               ["SLPSPostEventRecordTo", "SLEventPostToPid"]}
  },
  "front": 301,
  "keyboard": {"fields": {"name": {"ignoresInput": true}}},
  "apps": [
    {"id": "editor", "pid": 300, "bundleId": "com.example.Editor", "name": "Editor",
     "focusedWindow": "second",
     "children": [
       {"id": "first", "role": "AXWindow", "windowNumber": 42, "frame": [0, 0, 800, 600],
        "attrs": {"AXTitle": "Doc"},
        "children": [
          {"id": "name", "role": "AXTextField", "frame": [10, 10, 300, 24],
           "attrs": {"AXValue": "old", "AXSelectedTextRange": {"range": [3, 0]},
                     "AXNumberOfCharacters": 3}}
        ]},
       {"id": "second", "role": "AXWindow", "windowNumber": 44, "frame": [40, 40, 400, 300],
        "attrs": {"AXTitle": "Other doc"}}
     ]},
    {"pid": 301, "bundleId": "com.example.Front", "name": "Front",
     "children": [{"id": "frontWin", "role": "AXWindow", "frame": [900, 0, 300, 300],
                   "windowNumber": 43}]}
  ]
})";

struct StopCase {
    std::string name;
    int signo;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ObserveStop : public ObserveServerFixture, public ::testing::WithParamInterface<StopCase> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer(WORLD));
        notePath_ = sim_->dir().path() + "/trel-ax/trel-ax-focus-recovery.json";
    }
    json element(const std::string& name) {
        auto answer = sim_->control().command({{"op", "world.element"}, {"element", name}});
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().describe());
        return answer.ok() ? *answer : json();
    }
    bool noteExists() { return support::readFile(notePath_).ok(); }

    std::string notePath_;
};

TEST_P(ObserveStop, AMutationInProgressPutsTheTargetBackBeforeTheProcessEnds) {
    json inspected = request(
        "i", {{"kind", "window-inspect"}, {"pid", EDITOR_PID}, {"windowId", TARGET_WINDOW}});
    ASSERT_EQ(inspected["result"]["status"], "ok") << inspected;
    int target = -1;
    for (const auto& r : inspected["result"]["rows"])
        if (r["role"] == "AXTextField") target = r["i"];
    ASSERT_GE(target, 0) << inspected;

    auto since = sim_->control().lastSeq();
    ASSERT_TRUE(since.ok());
    // Long enough text for the longest settle: the signal comes while it waits.
    const std::string text(1500, 'x');
    json line = {{"id", "m"},
                 {"request",
                  {{"kind", "mutate"},
                   {"pid", EDITOR_PID},
                   {"windowId", TARGET_WINDOW},
                   {"sequence", inspected["result"]["sequence"]},
                   {"target", target},
                   {"action", "keys"},
                   {"text", text}}}};
    ASSERT_TRUE(server_->writeLine(line.dump()));

    // The first typed key: the window has synthetic focus and is key, and the note says so.
    auto typed = sim_->control().waitFor({{"kind", "post-event"}, {"to", EDITOR_PID}}, 30, *since);
    ASSERT_TRUE(typed.ok()) << server_->errorText();
    EXPECT_TRUE(noteExists()) << "the recovery note is written before anything is changed";
    EXPECT_EQ(element("editor")["focusedWindow"], "first");
    // The editor came to the front meanwhile, as an application made key may do.
    ASSERT_TRUE(sim_->control().command({{"op", "world.front"}, {"pid", EDITOR_PID}}).ok());
    ASSERT_TRUE(server_->signal(GetParam().signo));

    // The request in hand is answered, then the process ends.
    json reply = readReply(30);
    EXPECT_EQ(reply["id"], "m") << reply;
    const json& receipt = reply["result"]["receipt"];
    EXPECT_EQ(receipt["settledBy"], "stopped") << "the signal came during the settle\n" << reply;
    EXPECT_EQ(receipt["keyWindowRestored"], true) << reply;
    EXPECT_EQ(receipt["foregroundRestored"], true) << reply;
    EXPECT_EQ(server_->wait(15), 0) << server_->errorText();

    // Through the simulated Mac: focus taken back, then the previous key window, then the front.
    auto entries = sim_->control().journal(*since);
    ASSERT_TRUE(entries.ok());
    std::optional<size_t> unfocused, keyBack, frontBack;
    for (size_t n = 0; n < entries->size(); ++n) {
        const json& e = (*entries)[n];
        if (e["kind"] == "post-record" && e["to"] == EDITOR_PID && e["answer"] == 0 &&
            e["record"] == json{{"type", "focus"}, {"window", TARGET_WINDOW}, {"focus", false}} &&
            !unfocused)
            unfocused = n;
        if (e["kind"] == "post-record" && e["to"] == EDITOR_PID && e["answer"] == 0 &&
            e["record"] == json{{"type", "make-key"}, {"window", KEY_WINDOW}, {"part", 2}} &&
            !keyBack)
            keyBack = n;
        if (e["kind"] == "activate" && e["to"] == FRONT_PID && !frontBack) frontBack = n;
    }
    ASSERT_TRUE(unfocused) << "no unfocus record";
    ASSERT_TRUE(keyBack) << "the previous key window was not made key again";
    ASSERT_TRUE(frontBack) << "the front application was not activated again";
    EXPECT_LT(*unfocused, *keyBack);
    EXPECT_LT(*keyBack, *frontBack);
    EXPECT_EQ((*entries)[*frontBack]["answer"], true);

    json editor = element("editor");
    EXPECT_EQ(editor["focusedWindow"], "second");
    EXPECT_EQ(editor["syntheticFocus"], nullptr);
    EXPECT_EQ(element("name")["attrs"]["AXValue"], "old");
    // Nothing brought the editor forward again after the front application was put back.
    std::optional<json> lastActivate;
    for (const json& e : *entries)
        if (e["kind"] == "activate") lastActivate = e;
    ASSERT_TRUE(lastActivate);
    EXPECT_EQ((*lastActivate)["to"], FRONT_PID);
    EXPECT_FALSE(noteExists()) << "the recovery note outlived the restore steps";
}

INSTANTIATE_TEST_SUITE_P(Signals, ObserveStop,
                         ::testing::Values(StopCase{"sigterm", SIGTERM},
                                           StopCase{"sigint", SIGINT}),
                         support::CaseName());

}  // namespace
}  // namespace trel::tests
