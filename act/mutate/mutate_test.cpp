// The mutation engine over in-process worlds: request checks and refusal words in their order,
// the single use of an inspection, the acts and their receipts, verification of text writes,
// typed text and combos (posted or pressed through menu items), the decoy click and secrecy.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "act/act_test_world.h"
#include "act/inspect/inspect.h"
#include "act/keyboard/key_tables.h"
#include "act/mutate/mutate.h"
#include "act/mutate/mutation_precondition.h"
#include "act/mutate/mutation_state.h"
#include "ax/private_symbols.h"
#include "cli/lookup.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;
using testing::EDITOR_WINDOW;
using testing::editorWorld;

json field(const std::string& id, const std::string& value, json extra = json::object()) {
    json f = {{"id", id},
              {"role", "AXTextField"},
              {"frame", {10, 10, 200, 24}},
              {"attrs",
               {{"AXTitle", id}, {"AXValue", value}, {"AXSelectedTextRange", {{"range", {0, 0}}}}}},
              {"settable", {"AXValue", "AXSelectedText"}}};
    f.merge_patch(extra);
    return f;
}

json button(const std::string& id, json extra = json::object()) {
    json b = {{"id", id},
              {"role", "AXButton"},
              {"frame", {10, 50, 80, 24}},
              {"attrs", {{"AXTitle", id}}},
              {"actions", {"AXPress"}}};
    b.merge_patch(extra);
    return b;
}

// A menu bar with File > Select All (cmd+a) and File > Export (cmd+e), on the editor.
json withMenus(json world) {
    json items = {{{"id", "selectAll"},
                   {"role", "AXMenuItem"},
                   {"attrs", {{"AXTitle", "Select All"}, {"AXMenuItemCmdChar", "A"}}},
                   {"actions", {"AXPress"}}},
                  {{"id", "export"},
                   {"role", "AXMenuItem"},
                   {"attrs", {{"AXTitle", "Export"}, {"AXMenuItemCmdChar", "E"}}},
                   {"actions", {"AXPress"}}}};
    json bar = {
        {"id", "menubar"},
        {"role", "AXMenuBar"},
        {"children",
         {{{"id", "fileEntry"},
           {"role", "AXMenuBarItem"},
           {"attrs", {{"AXTitle", "File"}}},
           {"children", {{{"id", "fileMenu"}, {"role", "AXMenu"}, {"children", items}}}}}}}};
    json& app = world["apps"][0];
    app["children"].push_back(bar);
    app["attrs"] = {{"AXMenuBar", {{"element", "menubar"}}}};
    return world;
}

class MutateTest : public testing::WorldTest {
  protected:
    // Inspects the editor's window; the row index of each element by its label.
    json inspect() {
        json reply = windowInspect({{"pid", EDITOR_PID}, {"windowId", EDITOR_WINDOW}});
        EXPECT_EQ(reply["status"], "ok") << reply.dump();
        sequence_ = reply.value("sequence", int64_t{0});
        rows_ = reply.value("rows", json::array());
        return reply;
    }
    int64_t row(const std::string& label) {
        for (const auto& r : rows_)
            if (r.value("label", "") == label) return r["i"].get<int64_t>();
        ADD_FAILURE() << "no row " << label << " in " << rows_.dump();
        return -1;
    }
    json request(const std::string& label, const std::string& action, json extra = json::object()) {
        json r = {{"kind", "mutate"}, {"pid", EDITOR_PID},     {"windowId", EDITOR_WINDOW},
                  {"action", action}, {"sequence", sequence_}, {"target", row(label)}};
        r.update(extra);
        return r;
    }
    json run(const std::string& label, const std::string& action, json extra = json::object()) {
        return mutate(request(label, action, std::move(extra)));
    }
    std::string value(const std::string& name) {
        json r = mac().control({{"op", "world.element"}, {"element", name}});
        return r.value("attrs", json::object()).value("AXValue", "");
    }
    std::vector<json> posted(const std::string& kind = "post-event") {
        std::vector<json> out;
        for (const json& e : mac().journal())
            if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }

    int64_t sequence_ = 0;
    json rows_;
};

json refused(const std::string& reason) {
    return {{"status", "refused"}, {"reason", reason}};
}

TEST_F(MutateTest, RequestsThatNameNoValidTargetAreInvalid) {
    load(editorWorld({button("ok")}));
    inspect();
    json base = request("ok", "press");
    struct Case {
        const char* name;
        const char* key;
        json value;
    };
    const Case cases[] = {
        {"pid as digits", "pid", "300"},
        {"pid zero", "pid", 0},
        {"pid fractional", "pid", 300.5},
        {"pid beyond 32 bits", "pid", 4294967596LL},
        {"window zero", "windowId", 0},
        {"window fractional", "windowId", 42.25},
        {"window beyond 32 bits", "windowId", 4294967338LL},
        {"window negative", "windowId", -42},
        {"action not text", "action", 1},
    };
    for (const auto& c : cases) {
        json r = base;
        r[c.key] = c.value;
        EXPECT_EQ(mutate(r), refused("invalid-request")) << c.name;
    }
    json noAction = base;
    noAction.erase("action");
    EXPECT_EQ(mutate(noAction), refused("invalid-request"));
    // The smallest pid and window are numbers like any other: the rows are not theirs.
    for (const char* key : {"pid", "windowId"}) {
        json r = base;
        r[key] = 1;
        EXPECT_EQ(mutate(r), refused("stale-sequence")) << key;
    }
    // None of these spent the inspection.
    EXPECT_EQ(mutate(base)["status"], "ok");
}

TEST_F(MutateTest, AnInspectionServesOneAction) {
    load(editorWorld({button("ok"), button("cancel")}));
    inspect();
    json out = request("ok", "press");
    out["target"] = rows_.size();
    EXPECT_EQ(mutate(out), refused("stale-element"));
    json wrongSequence = request("ok", "press");
    wrongSequence["sequence"] = sequence_ + 1;
    EXPECT_EQ(mutate(wrongSequence), refused("stale-sequence"));
    json first = run("ok", "press");
    EXPECT_EQ(first["status"], "ok") << first.dump();
    EXPECT_EQ(run("cancel", "press"), refused("stale-sequence"));
}

TEST_F(MutateTest, AChangedRowIsStaleAndSpendsTheInspection) {
    load(editorWorld({button("ok"), button("cancel")}));
    inspect();
    set("ok", {{"AXTitle", "Renamed"}});
    EXPECT_EQ(run("ok", "press"), refused("stale-element"));
    EXPECT_EQ(run("cancel", "press"), refused("stale-sequence"));
}

TEST_F(MutateTest, TextLengthIsBoundedInBytes) {
    load(editorWorld({field("name", "")}));
    inspect();
    EXPECT_EQ(run("name", "set-value", {{"text", std::string(64001, 'x')}}),
              refused("text-too-long"));
    json ok = run("name", "set-value", {{"text", std::string(64000, 'x')}});
    EXPECT_EQ(ok["status"], "ok") << ok.dump().substr(0, 400);
    EXPECT_EQ(ok["receipt"]["delivery"], "exact");
}

TEST_F(MutateTest, UntrustedAndUnresolvedComeFirst) {
    json untrusted = editorWorld({button("ok")});
    load(untrusted);
    inspect();
    mac().control({{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}});
    EXPECT_EQ(run("ok", "press"), refused("accessibility-denied"));
    mac().control({{"op", "world.permissions"}, {"permissions", {{"accessibility", true}}}});
    ax::axGetWindowFn = nullptr;
    EXPECT_EQ(run("ok", "press"), refused("window-unresolved"));
}

TEST_F(MutateTest, TheUserTypingInTheFrontTargetIsNotInterrupted) {
    json world = editorWorld({button("ok")});
    world["front"] = EDITOR_PID;
    load(world);
    inspect();
    mac().control({{"op", "world.input"}, {"keyDownAgoMs", 100}});
    EXPECT_EQ(run("ok", "press"), refused("user-intervened"));
    EXPECT_EQ(run("ok", "press"), refused("stale-sequence"));
}

TEST_F(MutateTest, PressReportsWhatThePlatformAnswered) {
    load(editorWorld({button("ok"), button("slow", {{"fail", {{"AXPress", -25204}}}}),
                      button("broken", {{"fail", {{"AXPress", -25200}}}})}));
    inspect();
    json ok = run("ok", "press");
    EXPECT_EQ(ok["status"], "ok");
    EXPECT_EQ(ok["receipt"]["delivery"], "performed");
    EXPECT_FALSE(ok["receipt"].contains("retryable"));

    inspect();
    json slow = run("slow", "press");
    EXPECT_EQ(slow["status"], "ok") << slow.dump();
    EXPECT_EQ(slow["receipt"]["delivery"], "sent-unconfirmed");
    EXPECT_EQ(slow["receipt"]["axStatus"], -25204);
    EXPECT_EQ(slow["receipt"]["retryable"], false);

    inspect();
    json broken = run("broken", "press");
    EXPECT_EQ(broken["status"], "failed");
    EXPECT_EQ(broken["receipt"]["delivery"], "failed");
    EXPECT_EQ(broken["receipt"]["retryable"], true);
}

TEST_F(MutateTest, TheReceiptHasItsKeysAndNoText) {
    load(editorWorld({field("name", "secret words")}));
    inspect();
    json reply = run("name", "set-value", {{"text", "new words"}});
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    const json& receipt = reply["receipt"];
    std::set<std::string> keys;
    for (const auto& [k, v] : receipt.items()) keys.insert(k);
    const std::set<std::string> expected = {
        "action",      "pid",         "windowId",        "role",
        "axStatus",    "delivery",    "dispatchMs",      "focusDisturbed",
        "cursorMoved", "focusBefore", "focusAfter",      "activations",
        "before",      "after",       "typingWaitMs",    "syntheticFocus",
        "settleMs",    "settledBy",   "appFocusedWindow"};
    EXPECT_EQ(keys, expected) << receipt.dump();
    EXPECT_EQ(receipt["before"]["length"], 12);
    EXPECT_EQ(receipt["before"]["selection"], (json{{"location", 0}, {"length", 0}}));
    EXPECT_EQ(receipt["after"]["length"], 9);
    EXPECT_EQ(receipt["syntheticFocus"], false);
    EXPECT_EQ(receipt["delivery"], "exact");
    std::string text = reply.dump();
    EXPECT_EQ(text.find("secret words"), std::string::npos);
    EXPECT_EQ(text.find("new words"), std::string::npos);
}

// A clock that moves only as the main run loop turns, a millisecond a turn, and a target whose
// selection moves on with every turn, so a probe of it never rests. Waits run at their real
// values, and a figure read off this clock does not depend on the machine's load.
class TurningClock {
  public:
    TurningClock(platform::testing::ManualClock& clock, platform::testing::InProcessMac& mac,
                 std::string element)
        : state_(std::make_shared<State>(State{&clock, &mac, std::move(element)})) {
        std::shared_ptr<State> s = state_;
        platform::RunLoop::main().perform([s] { turn(s); });
    }
    // A turn still queued finds the clock stopped and leaves it be.
    ~TurningClock() { state_->on = false; }
    TurningClock(const TurningClock&) = delete;
    TurningClock& operator=(const TurningClock&) = delete;

  private:
    struct State {
        platform::testing::ManualClock* clock;
        platform::testing::InProcessMac* mac;
        std::string element;
        bool on = true;
        int64_t turns = 0;
    };
    static void turn(const std::shared_ptr<State>& s) {
        if (!s->on) return;
        s->clock->advance(0.001);
        ++s->turns;
        s->mac->control({{"op", "world.set"},
                         {"element", s->element},
                         {"attrs", {{"AXSelectedTextRange", {{"range", {s->turns, 0}}}}}}});
        platform::RunLoop::main().perform([s] { turn(s); });
    }
    std::shared_ptr<State> state_;
};

// A mutation that sees neither its effect nor a quiet moment waits its action's cap: a click a
// quarter second, a semantic action 60 ms, typed text 2 ms a character (at least a quarter
// second), and says so.
TEST_F(MutateTest, AWaitWithoutAnEndLastsItsActionsCap) {
    json ignored = {{"fields", {{"name", {{"ignoresInput", true}}}}}};
    struct Case {
        const char* name;
        json target;
        const char* action;
        json extra;
        double capMs;
    } cases[] = {
        {"click", button("ok"), "click", json::object(), 250},
        {"failed press", button("ok", {{"fail", {{"AXPress", -25200}}}}), "press", json::object(),
         60},
        {"failed set value",
         field("name", "old", {{"failCalls", {{"setAttributeValue", -25200}}}}),
         "set-value",
         {{"text", "new"}},
         60},
        {"typed text", field("name", ""), "keys", {{"text", std::string(200, 'a')}}, 400},
    };
    for (const Case& c : cases) {
        platform::testing::ManualClock clock;
        // Each read of the target takes a millisecond too: a wait that reads keeps moving on.
        json target = c.target;
        target["elementLatencyMs"] = 1;
        json world = editorWorld({target});
        world["apps"][0]["focused"] = c.target["id"];
        world["keyboard"] = ignored;
        load(world, {&clock});
        std::string id = c.target["id"].get<std::string>();
        TurningClock turning(clock, mac(), id);
        inspect();
        json reply = run(id, c.action, c.extra);
        ASSERT_TRUE(reply.contains("receipt")) << c.name << " " << reply.dump();
        const json& receipt = reply["receipt"];
        EXPECT_EQ(receipt["settledBy"], "cap") << c.name << " " << reply.dump();
        EXPECT_GE(receipt["settleMs"].get<double>(), c.capMs) << c.name;
        EXPECT_LT(receipt["settleMs"].get<double>(), c.capMs + 10) << c.name;
        mac_.reset();
    }
}

struct WriteCase {
    std::string name, action, before;
    json range;  // [location, length] or null
    std::string text;
    json after;  // what the field holds afterwards (null: it keeps its value)
    std::string delivery, status;
    std::optional<int64_t> delivered;
    bool secure = false;
    int32_t refusedWith = 0;  // the application's answer to the write, when it refuses it
};

WriteCase write(std::string name, std::string action, std::string before, json range,
                std::string text, json after, std::string delivery, std::string status,
                std::optional<int64_t> delivered = std::nullopt, bool secure = false) {
    return WriteCase{
        std::move(name),  std::move(action),   std::move(before), std::move(range), std::move(text),
        std::move(after), std::move(delivery), std::move(status), delivered,        secure};
}

// A write the application answers with `code`: the field keeps its value.
WriteCase refusedWrite(std::string name, std::string action, int32_t code) {
    WriteCase c = write(std::move(name), std::move(action), "old", json::array({0, 3}), "new",
                        json(), "failed", "failed");
    c.refusedWith = code;
    return c;
}

class VerifiedWrite : public MutateTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(VerifiedWrite, ComparesTheFieldWithWhatWasWritten) {
    const WriteCase& c = GetParam();
    std::string attribute = c.action == "insert-text" ? "AXSelectedText" : "AXValue";
    // The field settles to `after` whatever was written: a field with rules of its own.
    json effect = c.after.is_null() ? json{{"set", {{"AXValue", c.before}}}}
                                    : json{{"set", {{"AXValue", c.after}}}};
    json extra = {{"onSet", {{attribute, {effect}}}}};
    if (!c.range.is_null()) extra["attrs"] = {{"AXSelectedTextRange", {{"range", c.range}}}};
    if (c.secure) extra["subrole"] = "AXSecureTextField";
    if (c.refusedWith != 0) extra["failCalls"] = {{"setAttributeValue", c.refusedWith}};
    load(editorWorld({field("f", c.before, extra)}));
    inspect();
    json reply = run("f", c.action, {{"text", c.text}});
    EXPECT_EQ(reply["status"], c.status) << reply.dump();
    if (c.refusedWith != 0) {
        EXPECT_EQ(reply["receipt"]["axStatus"], c.refusedWith) << reply.dump();
        EXPECT_EQ(reply["receipt"]["retryable"], c.refusedWith != -25204) << reply.dump();
        EXPECT_EQ(value("f"), c.before);
    }
    EXPECT_EQ(reply["receipt"]["delivery"], c.delivery) << reply.dump();
    if (c.delivered)
        EXPECT_EQ(reply["receipt"]["delivered"], *c.delivered);
    else
        EXPECT_FALSE(reply["receipt"].contains("delivered"));
    if (c.secure) {
        EXPECT_EQ(reply["receipt"]["before"], (json{{"redacted", true}}));
        EXPECT_EQ(reply["receipt"]["after"], (json{{"redacted", true}}));
        EXPECT_EQ(reply["receipt"]["secure"], true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedWrite,
    ::testing::Values(
        write("set exact", "set-value", "", json(), "abcdefgh", "abcdefgh", "exact", "ok"),
        write("set kept five", "set-value", "", json(), "abcdefgh", "abcde", "partial", "ok", 5),
        write("set unchanged", "set-value", "xyz", json(), "abcdefgh", json(), "unchanged",
              "failed"),
        write("set contained", "set-value", "abcdefgh!", json(), "abcdefgh", json(),
              "contained-preexisting", "failed"),
        write("secure contained shows unchanged", "set-value", "abcdefgh!", json(), "abcdefgh",
              json(), "unchanged", "failed", std::nullopt, true),
        write("set other text", "set-value", "", json(), "abcdefgh", "zzz", "mismatch", "failed"),
        write("insert exact", "insert-text", "Hello", json::array({3, 2}), "p!", "Help!", "exact",
              "ok"),
        write("insert partial", "insert-text", "Hello", json::array({3, 2}), "p!", "Help",
              "partial", "ok", 1),
        write("insert mismatch", "insert-text", "Hello", json::array({3, 2}), "p!", "Hello!",
              "mismatch", "failed"),
        write("insert range beyond the value", "insert-text", "Hi", json::array({5, 4}), "p!",
              "Hip", "mismatch", "failed"),
        write("insert partial at the start", "insert-text", "Hello", json::array({0, 0}), "ab",
              "aHello", "partial", "ok", 1),
        write("insert that only removed the selection", "insert-text", "Hello", json::array({3, 2}),
              "p!", "Hel", "mismatch", "failed"),
        refusedWrite("set refused", "set-value", -25200),
        refusedWrite("set cannot complete", "set-value", -25204),
        refusedWrite("insert refused", "insert-text", -25200),
        refusedWrite("insert cannot complete", "insert-text", -25204)),
    tests::support::CaseName());

TEST_F(MutateTest, AWriteIntoWebContentIsNotCompared) {
    json web = {
        {"id", "page"},
        {"role", "AXWebArea"},
        {"children",
         {field("q", "", {{"onSet", {{"AXValue", {{{"set", {{"AXValue", "other"}}}}}}}}})}}};
    load(editorWorld({web}));
    inspect();
    json reply = run("q", "set-value", {{"text", "hello"}});
    EXPECT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["receipt"]["delivery"], "unverified-web");

    // What the application answered still counts: a refused write into web content failed.
    web["children"][0]["failCalls"] = {{"setAttributeValue", -25200}};
    load(editorWorld({web}));
    inspect();
    json refusedWrite = run("q", "set-value", {{"text", "hello"}});
    EXPECT_EQ(refusedWrite["status"], "failed") << refusedWrite.dump();
    EXPECT_EQ(refusedWrite["receipt"]["delivery"], "failed");
}

TEST_F(MutateTest, PreconditionsRefuseBeforeAnythingIsDone) {
    json readOnly = field("log", "", {{"settable", json::array()}});
    readOnly["role"] = "AXTextArea";
    json noRange = field("norange", "x");
    noRange["attrs"].erase("AXSelectedTextRange");
    json valueOnly = field("valueonly", "x", {{"settable", {"AXValue"}}});
    json zero = button("zero", {{"frame", {10, 10, 0, 24}}});
    json flat = button("flat", {{"frame", {10, 10, 40, 0}}});
    json outside = button("outside", {{"frame", {900, 700, 40, 20}}});
    json label = {{"id", "label"}, {"role", "AXStaticText"}, {"attrs", {{"AXValue", "Hi"}}}};
    load(editorWorld(
        {field("name", "x"), readOnly, valueOnly, noRange, zero, flat, outside, label}));
    struct Case {
        const char* name;
        const char* label;
        const char* action;
        json extra;
        const char* reason;
    };
    const Case cases[] = {
        {"set empty text", "name", "set-value", {{"text", ""}}, "not-a-text-target"},
        {"read-only text area", "log", "set-value", {{"text", "a"}}, "not-a-text-target"},
        {"insert where only the value is settable",
         "valueonly",
         "insert-text",
         {{"text", "a"}},
         "not-a-text-target"},
        {"no selection", "norange", "insert-text", {{"text", "a"}}, "selection-unavailable"},
        {"press without AXPress", "name", "press", json::object(), "press-unsupported"},
        {"zero width", "zero", "click", json::object(), "target-clipped"},
        {"zero height", "flat", "click", json::object(), "target-clipped"},
        {"outside the window", "outside", "click", json::object(), "target-clipped"},
        {"action in another case", "name", "Click", json::object(), "unsupported-action"},
        {"keys without text or combos", "name", "keys", json::object(), "invalid-request"},
        {"combos as one text, not a list", "name", "keys", {{"keys", "cmd+a"}}, "invalid-request"},
        {"combos with one not a text", "name", "keys", {{"keys", {"cmd+a", 1}}}, "invalid-request"},
    };
    inspect();
    for (const auto& c : cases) {
        json reply = run(c.label, c.action, c.extra);
        EXPECT_EQ(reply, refused(c.reason)) << c.name;
    }
    // Refusals of the precondition keep the rows: the same inspection still acts.
    EXPECT_EQ(run("norange", "set-value", {{"text", "a"}})["status"], "ok");
}

TEST_F(MutateTest, KeysIntoAWindowThatCannotTakeThemIsAmbiguous) {
    load(editorWorld({field("name", "")}, {{"attrs", {{"AXMinimized", true}}}}));
    inspect();
    json reply = run("name", "keys", {{"text", "hi"}});
    EXPECT_EQ(reply["reason"], "keyboard-ambiguous") << reply.dump();
    EXPECT_EQ(reply["windows"], 1);
}

// A window that is not key can be made key only through the private focus functions: without any
// one of them the keys are ambiguous.
TEST_F(MutateTest, KeysIntoAWindowThatCannotBeMadeKeyAreAmbiguous) {
    const std::string skyLight = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
    struct Case {
        const char* name;
        json symbols;
    } cases[] = {
        {"no SkyLight",
         {{"default", {"_AXUIElementGetWindow", "GetProcessForPID"}}, {"images", json::object()}}},
        {"no SLPSPostEventRecordTo",
         {{"default", {"_AXUIElementGetWindow", "GetProcessForPID"}},
          {"images", {{skyLight, {"SLEventPostToPid"}}}}}},
        {"no GetProcessForPID",
         {{"default", {"_AXUIElementGetWindow"}},
          {"images", {{skyLight, {"SLPSPostEventRecordTo", "SLEventPostToPid"}}}}}},
    };
    for (const Case& c : cases) {
        json world = editorWorld({field("name", "")});
        world["apps"][0]["focusedWindow"] = "win2";
        world["symbols"] = c.symbols;
        load(world);
        inspect();
        json reply = run("name", "keys", {{"text", "hi"}});
        EXPECT_EQ(reply["reason"], "keyboard-ambiguous") << c.name << ": " << reply.dump();
        EXPECT_EQ(reply["windows"], 2) << c.name;
        EXPECT_TRUE(posted().empty()) << c.name;
    }

    // Already key, the same window takes the keys without them.
    json world = editorWorld({field("name", "")});
    world["symbols"] = cases[0].symbols;
    world["apps"][0]["focusedWindow"] = "win";
    world["apps"][0]["focused"] = "name";
    load(world);
    inspect();
    EXPECT_EQ(run("name", "keys", {{"text", "hi"}})["status"], "ok");
}

// A click goes to the centre of the target's frame, which must lie in the window as the window
// server bounds it: its minimum edges inside, its maximum edges outside.
TEST_F(MutateTest, ClicksNeedTheTargetsCentreInTheWindow) {
    struct Case {
        const char* name;
        json extra;
        const char* reason;  // nullptr: clicked
    } cases[] = {
        {"centre on the left edge", {{"frame", {-40, 10, 80, 24}}}, nullptr},
        {"centre on the right edge", {{"frame", {760, 10, 80, 24}}}, "target-clipped"},
        {"centre on the top edge", {{"frame", {10, -12, 80, 24}}}, nullptr},
        {"centre on the bottom edge", {{"frame", {10, 588, 80, 24}}}, "target-clipped"},
        {"left part outside", {{"frame", {-30, 10, 80, 24}}}, nullptr},
        {"top part outside", {{"frame", {10, -10, 80, 24}}}, nullptr},
        {"one point square", {{"frame", {10, 10, 1, 1}}}, nullptr},
        {"position unreadable", {{"fail", {{"AXPosition", -25205}}}}, "target-clipped"},
        {"size unreadable", {{"fail", {{"AXSize", -25205}}}}, "target-clipped"},
    };
    for (const Case& c : cases) {
        load(editorWorld({button("target", c.extra)}));
        inspect();
        json reply = run("target", "click");
        if (c.reason) {
            EXPECT_EQ(reply, refused(c.reason)) << c.name;
        } else {
            EXPECT_EQ(reply["status"], "ok") << c.name << ": " << reply.dump();
        }
    }
}

TEST_F(MutateTest, TypedTextArrivesInWholeCharacters) {
    json world = editorWorld({field("name", "")});
    world["apps"][0]["focused"] = "name";
    load(world);
    inspect();
    json reply = run("name", "keys", {{"text", "a\U0001F600b"}});
    EXPECT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(value("name"), "a\U0001F600b");
    EXPECT_EQ(reply["receipt"]["valueChanged"], true);
    EXPECT_EQ(reply["receipt"]["keyWindowProven"], true);
    std::vector<json> events = posted();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[2]["event"]["unicode"], "\U0001F600");
}

TEST_F(MutateTest, CombosWaitForTheTypedText) {
    json world = editorWorld({field("name", "")});
    world["apps"][0]["focused"] = "name";
    world["keyboard"] = {{"fields", {{"name", {{"ignoresInput", true}}}}}};
    load(world);
    inspect();
    json reply = run("name", "keys", {{"text", "hi"}, {"keys", {"cmd+a"}}});
    EXPECT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["receipt"]["combosWithheld"], 1);
    EXPECT_EQ(reply["receipt"]["delivery"], "posted-unverified");
    EXPECT_EQ(posted().size(), 4u);  // the two characters, no combination

    // Text alone is not held back by a wait of its own; unconfirmed, it says so.
    inspect();
    json alone = run("name", "keys", {{"text", "hi"}});
    EXPECT_EQ(alone["status"], "ok") << alone.dump();
    EXPECT_FALSE(alone["receipt"].contains("combosWithheld")) << alone.dump();
    EXPECT_EQ(alone["receipt"]["delivery"], "posted-unverified");
    EXPECT_EQ(alone["receipt"]["valueChanged"], false);
}

TEST_F(MutateTest, CombosOfABackgroundAppGoThroughItsMenus) {
    json world = withMenus(editorWorld({field("name", "")}));
    world["apps"][0]["focused"] = "name";
    load(world);
    inspect();
    json paths = {{"cmd+e", {"File", "Export"}}};
    json reply = run("name", "keys", {{"keys", {"cmd+e"}}, {"menuPaths", paths}});
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["receipt"]["delivery"], "performed");
    EXPECT_EQ(reply["receipt"]["menuRouted"],
              (json::array({{{"combo", "cmd+e"}, {"path", {"File", "Export"}}, {"axStatus", 0}}})));
    EXPECT_TRUE(posted().empty());

    // A routed and a posted command combination: the posted one went unmatched.
    inspect();
    json both = run("name", "keys", {{"keys", {"cmd+e", "cmd+v"}}, {"menuPaths", paths}});
    ASSERT_EQ(both["status"], "ok") << both.dump();
    EXPECT_EQ(both["receipt"]["menuMatched"], false);
    EXPECT_EQ(both["receipt"]["delivery"], "posted-unverified");
}

TEST_F(MutateTest, AMenuPathOtherThanExpectedIsStale) {
    json world = withMenus(editorWorld({field("name", "")}));
    world["apps"][0]["focused"] = "name";
    load(world);
    inspect();
    json reply =
        run("name", "keys", {{"keys", {"cmd+e"}}, {"menuPaths", {{"cmd+e", {"File", "Print"}}}}});
    EXPECT_EQ(reply, (json{{"status", "refused"},
                           {"reason", "stale-element"},
                           {"menuPath", {"File", "Export"}}}));
    // After the dispatch mark: the inspection is spent.
    EXPECT_EQ(run("name", "keys", {{"text", "a"}}), refused("stale-sequence"));

    // No expected path at all is no agreement either.
    inspect();
    EXPECT_EQ(run("name", "keys", {{"keys", {"cmd+e"}}}), (json{{"status", "refused"},
                                                                {"reason", "stale-element"},
                                                                {"menuPath", {"File", "Export"}}}));
}

TEST_F(MutateTest, AMenuWalkPastItsDeadlineIsATimeout) {
    json world = withMenus(editorWorld({field("name", "")}));
    world["apps"][0]["focused"] = "name";
    // Two slow reads, the bar's entries and the first entry's title, outlast the walk's deadline.
    json& bar = world["apps"][0]["children"].back();
    bar["elementLatencyMs"] = 250;
    bar["children"][0]["elementLatencyMs"] = 250;
    load(world);
    inspect();
    // A combination the layout types: no walk before the act, so the act's own walk runs late.
    json reply = run("name", "keys", {{"keys", {"cmd+v"}}});
    EXPECT_EQ(reply,
              (json{{"status", "refused"}, {"reason", "timeout"}, {"menuWalk", "deadline"}}));
    EXPECT_TRUE(posted().empty());
}

TEST_F(MutateTest, OnlyKeysGoThroughTheMenus) {
    json world = withMenus(editorWorld({button("ok")}));
    load(world);
    inspect();
    // A press that happens to carry combinations presses; no menu path is asked for.
    json reply = run("ok", "press", {{"keys", {"cmd+e"}}});
    EXPECT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["receipt"]["delivery"], "performed");
}

TEST_F(MutateTest, ACombinationThatNeitherTypesNorRoutesIsUnsupported) {
    json world = withMenus(editorWorld({field("name", "")}));
    world["apps"][0]["focused"] = "name";
    world["front"] = EDITOR_PID;  // in front: no menu routing
    load(world);
    inspect();
    EXPECT_EQ(run("name", "keys", {{"keys", {"cmd+e"}}}), refused("unsupported-key"));
}

TEST_F(MutateTest, AChromiumClickBeginsWithADecoy) {
    json world = editorWorld({button("ok", {{"frame", {100, 200, 80, 20}}})});
    world["apps"][0]["bundleId"] = "com.google.Chrome";
    load(world);
    inspect();
    json reply = run("ok", "click");
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["receipt"]["decoy"], true);
    EXPECT_EQ(reply["receipt"]["point"], json::array({140.0, 210.0}));
    EXPECT_EQ(reply["receipt"]["delivery"], "posted-unverified");
    std::vector<json> events = posted();
    ASSERT_EQ(events.size(), 4u);
    // The decoy is a whole click off every window: a press and its release, both at (-1, -1).
    for (size_t i : {0u, 1u}) {
        EXPECT_EQ(events[i]["event"]["location"], json::array({-1.0, -1.0})) << i;
        EXPECT_FALSE(events[i]["event"]["fields"].contains("91")) << i;
    }
    EXPECT_EQ(events[0]["event"]["type"], 1);
    EXPECT_EQ(events[1]["event"]["type"], 2);
    EXPECT_EQ(events[2]["event"]["location"], json::array({140.0, 210.0}));
    EXPECT_EQ(events[2]["event"]["fields"]["91"], EDITOR_WINDOW);
    EXPECT_EQ(events[3]["event"]["type"], 2);
}

TEST_F(MutateTest, KeepsAwayWhileTheUserTypesWithoutPause) {
    load(editorWorld({button("ok")}));
    inspect();
    // The user keeps typing (in another application) through the whole typing-gap budget.
    auto typing =
        platform::TimerSource::create(platform::RunLoop::main().queue(), 0.0, 0.05, [this] {
            mac().control({{"op", "world.input"}, {"keyDown", true}});
        });
    mac().control({{"op", "world.input"}, {"keyDown", true}});
    json reply = run("ok", "press");
    typing->cancel();
    EXPECT_EQ(reply, refused("user-active"));
    mac().control({{"op", "world.input"}, {"noKeys", true}});
    EXPECT_EQ(run("ok", "press")["status"], "ok");  // the rows stayed
}

TEST_F(MutateTest, ProofsAreRepeatedAfterAWaitAndThenAnswerStale) {
    load(editorWorld({button("ok")}));
    inspect();
    mac().control({{"op", "world.input"}, {"keyDownAgoMs", 250}});
    // While the wait runs, the row's element changes.
    auto rename = platform::TimerSource::create(platform::RunLoop::main().queue(), 0.05, 0, [this] {
        set("ok", {{"AXTitle", "Gone"}});
    });
    json reply = run("ok", "press");
    rename->cancel();
    EXPECT_EQ(reply, refused("stale-element"));
    EXPECT_EQ(run("ok", "press"), refused("stale-sequence"));

    // Without a change the same wait leads to the act, and the wait is reported.
    set("ok", {{"AXTitle", "ok"}});
    inspect();
    mac().control({{"op", "world.input"}, {"keyDownAgoMs", 250}});
    json acted = run("ok", "press");
    ASSERT_EQ(acted["status"], "ok") << acted.dump();
    EXPECT_GE(acted["receipt"]["typingWaitMs"].get<double>(), 100.0);
}

// After the wait, a failed window or ancestry proof answers "stale-element" whatever it was,
// and a failed precondition spends the inspection.
TEST_F(MutateTest, RepeatedChecksSpendTheInspection) {
    load(editorWorld({button("ok"), field("name", "old")}));
    inspect();
    mac().control({{"op", "world.input"}, {"keyDownAgoMs", 250}});
    auto moved = platform::TimerSource::create(platform::RunLoop::main().queue(), 0.05, 0, [this] {
        set("ok", {{"AXWindow", {{"element", "win2"}}}});
    });
    EXPECT_EQ(run("ok", "press"), refused("stale-element"));
    moved->cancel();
    EXPECT_EQ(run("name", "set-value", {{"text", "x"}}), refused("stale-sequence"));

    load(editorWorld({button("ok"), field("name", "old")}));
    inspect();
    mac().control({{"op", "world.input"}, {"keyDownAgoMs", 250}});
    auto unselected =
        platform::TimerSource::create(platform::RunLoop::main().queue(), 0.05, 0, [this] {
            set("name", {{"AXSelectedTextRange", "none"}});
        });
    EXPECT_EQ(run("name", "insert-text", {{"text", "x"}}), refused("selection-unavailable"));
    unselected->cancel();
    EXPECT_EQ(run("ok", "press"), refused("stale-sequence"));
    EXPECT_EQ(value("name"), "old");
}

TEST_F(MutateTest, AFocusThatAppearsDisturbsTheFocus) {
    json grab = button("grab");
    grab["actions"] = {{"AXPress", json::array({json{{"focus", "otherWin"}}})}};
    load(editorWorld({grab}));
    inspect();
    json reply = run("grab", "press");
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_FALSE(reply["receipt"]["focusBefore"].contains("focusedHash")) << reply.dump();
    EXPECT_TRUE(reply["receipt"]["focusAfter"].contains("focusedHash")) << reply.dump();
    EXPECT_EQ(reply["receipt"]["focusDisturbed"], true);
}

TEST_F(MutateTest, TheUsersFrontApplicationComesBack) {
    json raise = button("raise");
    raise["actions"] = {{"AXPress", json::array({json{{"front", EDITOR_PID}}})}};
    load(editorWorld({raise}));
    inspect();
    json reply = run("raise", "press");
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    const json& receipt = reply["receipt"];
    EXPECT_EQ(receipt["focusBefore"]["frontPid"], testing::OTHER_PID);
    EXPECT_TRUE(receipt.contains("foregroundRestored")) << receipt.dump();
    EXPECT_EQ(receipt["foregroundRestored"], true) << receipt.dump();
    EXPECT_EQ(receipt["focusAfter"]["frontPid"], testing::OTHER_PID);
    EXPECT_EQ(receipt["focusDisturbed"], true);
}

TEST_F(MutateTest, KeysRefuseASecureFocusedField) {
    json world =
        editorWorld({field("name", ""), field("pw", "", {{"subrole", "AXSecureTextField"}})});
    world["apps"][0]["focused"] = "pw";
    load(world);
    inspect();
    EXPECT_EQ(run("name", "keys", {{"text", "x"}}), refused("secure-field"));

    // The window made key for the keys brings its secure field back into focus: the previous key
    // window is put back before the refusal, and nothing is typed.
    world["apps"][0]["focused"] = "name";
    world["apps"][0]["focusedWindow"] = "win2";
    world["apps"][0]["records"] = {{"keyFocus", {{"win", "pw"}}}};
    load(world);
    inspect();
    EXPECT_EQ(run("name", "keys", {{"text", "x"}}), refused("secure-field"));
    EXPECT_TRUE(posted().empty());
    std::vector<json> keyed;
    for (const json& e : posted("post-record"))
        if (e["record"]["type"] == "make-key") keyed.push_back(e["record"]["window"]);
    ASSERT_FALSE(keyed.empty());
    EXPECT_EQ(keyed.back(), testing::EDITOR_SECOND_WINDOW);
    auto focused = platform::ax().copyAttributeValue(platform::AXElement::application(EDITOR_PID),
                                                     "AXFocusedWindow");
    ASSERT_TRUE(focused.ok());
    ASSERT_NE(focused.value.element(), nullptr);
    EXPECT_EQ(*focused.value.element(), element("win2"));
}

TEST_F(MutateTest, KeysMakeTheWindowKeyAndPutThePreviousOneBack) {
    json world = editorWorld({field("name", "")});
    world["apps"][0]["focusedWindow"] = "win2";
    world["apps"][0]["focused"] = "name";
    load(world);
    inspect();
    json reply = run("name", "keys", {{"text", "hi"}});
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    const json& receipt = reply["receipt"];
    EXPECT_EQ(receipt["keyWindowProven"], true);
    EXPECT_EQ(receipt["keyWindowRestored"], true) << receipt.dump();
    auto focused = platform::ax().copyAttributeValue(platform::AXElement::application(EDITOR_PID),
                                                     "AXFocusedWindow");
    ASSERT_TRUE(focused.ok());
    ASSERT_NE(focused.value.element(), nullptr);
    EXPECT_EQ(*focused.value.element(), element("win2")) << "the previous key window is back";
}

// An application that makes the window key a while after the records: the keys wait for it a
// quarter of a second.
TEST_F(MutateTest, TheKeyWindowIsAwaitedAQuarterSecond) {
    struct Case {
        double delayMs;
        const char* status;
        const char* reason;
    } cases[] = {{100, "ok", nullptr}, {400, "refused", "key-window-unproven"}};
    for (const Case& c : cases) {
        json world = editorWorld({field("name", "")});
        world["apps"][0]["focusedWindow"] = "win2";
        world["apps"][0]["focused"] = "name";
        world["apps"][0]["records"] = {{"keyDelayMs", c.delayMs}};
        load(world);
        inspect();
        json reply = run("name", "keys", {{"text", "hi"}});
        EXPECT_EQ(reply["status"], c.status) << c.delayMs << " " << reply.dump();
        if (c.reason) {
            EXPECT_EQ(reply["reason"], c.reason) << c.delayMs;
        } else {
            EXPECT_EQ(reply["receipt"]["keyWindowProven"], true) << reply.dump();
        }
    }
}

// A previous key window without a number is none to put back: no record names window 0.
TEST_F(MutateTest, AKeyWindowWithoutANumberIsNotPutBack) {
    struct Case {
        bool keyIgnored;
        json expected;  // the status, or the refusal
    } cases[] = {{false, "ok"}, {true, refused("key-window-unproven")}};
    for (const Case& c : cases) {
        json world = editorWorld({field("name", "")});
        world["apps"][0]["focusedWindow"] = "win2";
        world["apps"][0]["focused"] = "name";
        world["apps"][0]["children"][1]["windowNumber"] = 0;
        if (c.keyIgnored) world["apps"][0]["records"] = {{"keyIgnored", true}};
        load(world);
        inspect();
        json reply = run("name", "keys", {{"text", "hi"}});
        if (c.expected.is_string()) {
            EXPECT_EQ(reply["status"], c.expected) << reply.dump();
            EXPECT_EQ(reply["receipt"]["keyWindowRestored"], false) << reply.dump();
        } else {
            EXPECT_EQ(reply, c.expected);
        }
        std::set<int64_t> keyed;
        for (const json& e : posted("post-record"))
            if (e["record"]["type"] == "make-key")
                keyed.insert(e["record"]["window"].get<int64_t>());
        EXPECT_EQ(keyed, std::set<int64_t>{EDITOR_WINDOW}) << c.keyIgnored;
    }
}

// Combinations are typed through the current layout: on a French one "a" is the key of Q.
TEST_F(MutateTest, CombosFollowTheKeyboardLayout) {
    auto clearLayout = [] {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache.reset();
        act::keyboardLayoutObserver.reset();
    };
    clearLayout();
    json world = editorWorld({field("name", "")});
    world["apps"][0]["focused"] = "name";
    world["keyboard"] = {{"layout", {{"layers", {{"0", {{"12", "a"}, {"0", "q"}}}}}}}};
    load(world);
    inspect();
    json reply = run("name", "keys", {{"keys", {"ctrl+a"}}});
    EXPECT_EQ(reply["status"], "ok") << reply.dump();
    std::vector<json> events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"]["keyCode"], 12) << events[0].dump();
    clearLayout();
}

// A window that does not become key: the keys are refused and everything put back, the previous
// key window and the synthetic focus given for the act.
TEST_F(MutateTest, AKeyWindowThatCannotBeProvenPutsEverythingBack) {
    json world = editorWorld({field("name", "")});
    world["apps"][0]["focusedWindow"] = "win2";
    world["apps"][0]["focused"] = "name";
    world["apps"][0]["records"] = {{"keyIgnored", true}};
    load(world);
    inspect();
    EXPECT_EQ(run("name", "keys", {{"text", "hi"}}), refused("key-window-unproven"));
    EXPECT_TRUE(posted().empty());
    std::vector<json> records;
    for (const json& e : posted("post-record")) records.push_back(e["record"]);
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records.front(),
              (json{{"type", "focus"}, {"window", EDITOR_WINDOW}, {"focus", true}}));
    EXPECT_EQ(records.back(),
              (json{{"type", "focus"}, {"window", EDITOR_WINDOW}, {"focus", false}}));
    std::set<int64_t> keyed;
    for (const json& r : records)
        if (r["type"] == "make-key") keyed.insert(r["window"].get<int64_t>());
    EXPECT_EQ(keyed, (std::set<int64_t>{EDITOR_WINDOW, testing::EDITOR_SECOND_WINDOW}));
}

// A server asked to end acts no more: the request is refused before anything is changed.
TEST_F(MutateTest, NothingIsDoneOnceTheServerIsAskedToEnd) {
    load(editorWorld({button("go"), field("name", "old")}));
    struct Case {
        const char* label;
        const char* action;
        json extra;
    } cases[] = {{"go", "press", json::object()},
                 {"name", "set-value", {{"text", "new"}}},
                 {"name", "keys", {{"text", "x"}}}};
    for (const Case& c : cases) {
        inspect();
        const std::vector<json> earlier = mac().journal();
        const uint64_t before = earlier.empty() ? 0 : earlier.back()["seq"].get<uint64_t>();
        act::stopRequested = true;
        json reply = run(c.label, c.action, c.extra);
        act::stopRequested = false;
        EXPECT_EQ(reply, refused("stopping")) << c.action;
        for (const json& e : mac().journal(before)) {
            EXPECT_NE(e["kind"], "perform") << c.action;
            EXPECT_NE(e["kind"], "set") << c.action;
            EXPECT_NE(e["kind"], "post-event") << c.action;
        }
        EXPECT_EQ(value("name"), "old");
    }
}

TEST(MutationDelivery, FollowsTheTable) {
    auto ok = mutationDelivery("press", 0);
    EXPECT_FALSE(ok.word);
    EXPECT_TRUE(ok.ok);
    EXPECT_FALSE(ok.retryable);
    auto slow = mutationDelivery("press", -25204);
    EXPECT_EQ(slow.word, "sent-unconfirmed");
    EXPECT_TRUE(slow.ok);
    EXPECT_FALSE(slow.retryable);
    auto slowSet = mutationDelivery("set-value", -25204);
    EXPECT_EQ(slowSet.word, "failed");
    EXPECT_FALSE(slowSet.ok);
    EXPECT_FALSE(slowSet.retryable);
    auto other = mutationDelivery("insert-text", -25200);
    EXPECT_EQ(other.word, "failed");
    EXPECT_TRUE(other.retryable);
}

TEST(RequestWholeNumber, NeverWrapsOrRounds) {
    json r = {{"a", 5}, {"b", 5.0}, {"c", 5.5}, {"d", "5"}, {"e", -1}, {"f", 1e300}};
    EXPECT_EQ(requestWholeNumber(r, "a", 1, 10), 5);
    EXPECT_EQ(requestWholeNumber(r, "b", 1, 10), 5);
    EXPECT_FALSE(requestWholeNumber(r, "c", 1, 10));
    EXPECT_FALSE(requestWholeNumber(r, "d", 1, 10));
    EXPECT_FALSE(requestWholeNumber(r, "e", 1, 10));
    EXPECT_FALSE(requestWholeNumber(r, "f", 1, INT64_MAX));
    EXPECT_FALSE(requestWholeNumber(r, "missing", 1, 10));
}

}  // namespace
}  // namespace trel::act
