// The guard's tables: what each operation refuses, in which order the checks are asked, and what
// reaches the inner service when nothing is refused.
#include "daemon/chain/guarded_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "act/keyboard/key_tables.h"
#include "cli/lookup.h"
#include "daemon/testing/scripted_backend.h"
#include "platform/services.h"
#include "tests/support/case_names.h"

namespace trel::daemon {
namespace {

using nlohmann::json;
using testing::ScriptedBackend;

// Which checks say no.
enum Denied : unsigned {
    NONE = 0,
    TRUST = 1,
    SCREEN = 2,
    CONTROL = 4,
    CAPTURE = 8,
    CANCELLED = 16,
};

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();

using Call = std::function<BackendResult(TrelBackend&, CancelToken)>;

struct GuardCase {
    std::string name;
    unsigned denied;
    Call call;
    // The inner call's operation and arguments when the guard lets it through; "" when refused.
    std::string method;
    json args = json::object();
    // The refusal when refused.
    std::string reason = "", message = "";
    json data = json::object();
};

GuardCase passes(std::string name, unsigned denied, Call call, std::string method, json args) {
    return {std::move(name), denied, std::move(call), std::move(method), std::move(args)};
}
GuardCase refuses(std::string name, unsigned denied, Call call, std::string reason,
                  std::string message, json data = json::object()) {
    if (!data.contains("error")) data["error"] = reason;
    data["ok"] = false;
    return {
        std::move(name),    denied,         std::move(call), "", json::object(), std::move(reason),
        std::move(message), std::move(data)};
}

json pt(double x, double y) {
    return {{"x", x}, {"y", y}};
}

class GuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The US ANSI keys only, whatever layout the machine has.
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache = act::KeyboardLayoutMaps{};
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache.reset();
    }

    GuardedBackend guardWith(unsigned denied) {
        auto check = [this, denied](unsigned which, const char* name) {
            return [this, denied, which, name] {
                asked_.push_back(name);
                return (denied & which) == 0;
            };
        };
        return GuardedBackend(
            *inner_, GuardedBackendPolicy(check(TRUST, "trust"), check(SCREEN, "screen"),
                                          check(CONTROL, "control"), check(CAPTURE, "capture")));
    }

    std::shared_ptr<ScriptedBackend> inner_ = std::make_shared<ScriptedBackend>();
    std::vector<std::string> asked_;
};

class GuardTables : public GuardTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTables, RefuseOrForward) {
    const GuardCase& c = GetParam();
    GuardedBackend guard = guardWith(c.denied);
    auto token = std::make_shared<DaemonCancelToken>();
    if (c.denied & CANCELLED) token->cancel();
    BackendResult r = c.call(guard, token);
    auto calls = inner_->calls();
    if (c.method.empty()) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.errorMessage, c.message);
        EXPECT_EQ(r.data, c.data);
        EXPECT_TRUE(calls.empty()) << "reached " << calls.front().method;
        return;
    }
    ASSERT_EQ(calls.size(), 1u) << r.data;
    EXPECT_EQ(calls[0].method, c.method);
    EXPECT_EQ(calls[0].args, c.args);
    EXPECT_TRUE(r.ok);
}

// ---- input

Call click(Point p, int64_t count = 1) {
    return [=](TrelBackend& b, CancelToken) { return b.input()->click(p, "left", count, {"cmd"}); };
}
Call move(Point p) {
    return [=](TrelBackend& b, CancelToken) { return b.input()->move(p); };
}
Call drag(std::vector<Point> points) {
    return [=](TrelBackend& b, CancelToken t) { return b.input()->drag(points, "left", t); };
}
Call keys(std::string combo) {
    return [=](TrelBackend& b, CancelToken) { return b.input()->keyChord(combo); };
}
Call hold(std::string key, int64_t ms = 10) {
    return [=](TrelBackend& b, CancelToken t) { return b.input()->holdKey(key, ms, t); };
}
Call type(std::string text, int64_t delay = 0) {
    return [=](TrelBackend& b, CancelToken t) { return b.input()->typeText(text, delay, t); };
}
Call scroll(double dx, double dy) {
    return [=](TrelBackend& b, CancelToken) { return b.input()->scroll({1, 2}, dx, dy, {}); };
}

const char* const RANGE = "Non-finite or out-of-range coordinate";
const json BLOCKED = {{"error", "combo-blocked"}};

INSTANTIATE_TEST_SUITE_P(Input, GuardTables,
                         ::testing::
                             Values(passes("click count is clamped to three", NONE,
                                           click({1, 2}, 9), "click",
                                           {{"pt", pt(1, 2)},
                                            {"button", "left"},
                                            {"count", 3},
                                            {"mods", {"cmd"}}}),
                                    passes("click count is at least one", NONE, click({1, 2}, -4),
                                           "click",
                                           {{"pt", pt(1, 2)},
                                            {"button", "left"},
                                            {"count", 1},
                                            {"mods", {"cmd"}}}),
                                    refuses("click without trust", TRUST, click({1, 2}),
                                            "permission_denied",
                                            "Accessibility permission not granted"),
                                    refuses("click with control off", CONTROL | TRUST,
                                            click({1, 2}), "permission_denied",
                                            "Accessibility control disabled"),
                                    refuses("click out of range", NONE, click({1, 65537}),
                                            "invalid_params", RANGE),
                                    // A token is not part of a click: a cancelled one is never
                                    // seen.
                                    passes("click ignores the token", CANCELLED, click({1, 2}),
                                           "click",
                                           {{"pt", pt(1, 2)},
                                            {"button", "left"},
                                            {"count", 1},
                                            {"mods", {"cmd"}}}),
                                    passes("move to the edge", NONE, move({65536, -65536}), "move",
                                           {{"pt", pt(65536, -65536)}}),
                                    refuses("move past the edge", NONE, move({-65536.5, 0}),
                                            "invalid_params", RANGE),
                                    refuses("move to infinity", NONE, move({INF, 0}),
                                            "invalid_params", RANGE),
                                    refuses("move to nan", NONE, move({0, NAN_}), "invalid_params",
                                            RANGE),
                                    refuses("cancelled drag before trust",
                                            CANCELLED | TRUST | CONTROL, drag({{0, 0}, {1, 1}}),
                                            "aborted", "Input aborted before dispatch"),
                                    refuses("drag of one point", NONE, drag({{0, 0}}),
                                            "invalid_params",
                                            "Drag requires at least 2 finite points"),
                                    refuses(
                                        "drag through nan", NONE, drag({{0, 0}, {NAN_, 1}}),
                                        "invalid_params", "Drag requires at least 2 finite points"),
                                    passes("drag", NONE, drag({{0, 0}, {5, 5}}), "drag",
                                           {{"points", {pt(0, 0), pt(5, 5)}}, {"button", "left"}}),
                                    passes("mouse down", NONE,
                                           [](TrelBackend& b, CancelToken) {
                                               return b.input()->mouseDown({3, 4}, "right");
                                           },
                                           "mouseDown", {{"pt", pt(3, 4)}, {"button", "right"}}),
                                    refuses(
                                        "mouse down out of range", NONE,
                                        [](TrelBackend& b, CancelToken) {
                                            return b.input()->mouseDown({1e6, 4}, "left");
                                        },
                                        "invalid_params", RANGE),
                                    passes("mouse up without a point", NONE,
                                           [](TrelBackend& b, CancelToken) {
                                               return b.input()->mouseUp(std::nullopt, "left");
                                           },
                                           "mouseUp", {{"button", "left"}}),
                                    refuses(
                                        "mouse up out of range", NONE,
                                        [](TrelBackend& b, CancelToken) {
                                            return b.input()->mouseUp(Point{INF, 0}, "left");
                                        },
                                        "invalid_params", RANGE),
                                    refuses(
                                        "mouse up without trust", TRUST,
                                        [](TrelBackend& b, CancelToken) {
                                            return b.input()->mouseUp(std::nullopt, "left");
                                        },
                                        "permission_denied",
                                        "Accessibility permission not granted"),
                                    passes("scroll", NONE, scroll(0.4, -2.5), "scroll",
                                           {{"pt", pt(1, 2)},
                                            {"dx", 0.4},
                                            {"dy", -2.5},
                                            {"mods", json::array()}}),
                                    passes("a huge scroll is the driver's to clamp", NONE,
                                           scroll(1e300, 0), "scroll",
                                           {{"pt", pt(1, 2)},
                                            {"dx", 1e300},
                                            {"dy", 0.0},
                                            {"mods", json::array()}}),
                                    refuses("infinite scroll", NONE, scroll(INF, 0),
                                            "invalid_params", "Scroll delta must be finite"),
                                    refuses("nan scroll", NONE, scroll(0, NAN_), "invalid_params",
                                            "Scroll delta must be finite"),
                                    refuses("blocked cmd q", NONE, keys("cmd+q"), "invalid_params",
                                            "combo-blocked", BLOCKED),
                                    refuses("blocked Cmd Q", NONE, keys("Cmd+Q"), "invalid_params",
                                            "combo-blocked", BLOCKED),
                                    refuses("blocked with blanks", NONE, keys(" cmd + q "),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked alias meta", NONE, keys("meta+q"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked alias super", NONE, keys("super+q"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked command spelled out", NONE, keys("command+q"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked in another order", NONE, keys("q+cmd"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked force quit", NONE, keys("option+cmd+escape"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked esc alias", NONE, keys("cmd+opt+esc"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked hide", NONE, keys("cmd+h"), "invalid_params",
                                            "combo-blocked", BLOCKED),
                                    refuses("blocked minimise", NONE, keys("cmd+m"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked delete", NONE, keys("cmd+forwarddelete"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked shift delete", NONE, keys("shift+cmd+delete"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked option delete", NONE, keys("cmd+alt+delete"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("blocked control q", NONE, keys("control+command+q"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    passes("shift added is not blocked", NONE, keys("cmd+shift+q"),
                                           "keyChord", {{"combo", "cmd+shift+q"}}),
                                    passes("backspace is not forward delete", NONE,
                                           keys("cmd+backspace"), "keyChord",
                                           {{"combo", "cmd+backspace"}}),
                                    passes("the caller's text goes on", NONE, keys("CMD + A"),
                                           "keyChord", {{"combo", "CMD + A"}}),
                                    passes("an unparsable combo is the driver's to refuse", NONE,
                                           keys("a+b"), "keyChord", {{"combo", "a+b"}}),
                                    refuses("only plus signs", NONE, keys("+++"), "invalid_params",
                                            "Empty key combo"),
                                    refuses("empty combo", NONE, keys(""), "invalid_params",
                                            "Empty key combo"),
                                    refuses("keys without trust", TRUST, keys("cmd+a"),
                                            "permission_denied",
                                            "Accessibility permission not granted"),
                                    passes("hold is clamped to five seconds", NONE,
                                           hold("a", 12000), "holdKey",
                                           {{"key", "a"}, {"durationMs", 5000}}),
                                    passes("hold is never negative", NONE, hold(" a ", -3),
                                           "holdKey", {{"key", " a "}, {"durationMs", 0}}),
                                    refuses("hold of blanks", NONE, hold(" \n "), "invalid_params",
                                            "Empty key"),
                                    refuses("cancelled hold", CANCELLED | TRUST, hold("a"),
                                            "aborted", "Input aborted before dispatch"),
                                    refuses("hold of a blocked chord", NONE, hold("cmd+q"),
                                            "invalid_params", "combo-blocked", BLOCKED),
                                    refuses("hold of a blocked chord with another key", NONE,
                                            hold("meta+w+q"), "invalid_params", "combo-blocked",
                                            BLOCKED),
                                    passes("hold with other modifiers", NONE, hold("cmd+shift+q"),
                                           "holdKey", {{"key", "cmd+shift+q"}, {"durationMs", 10}}),
                                    passes("key delay is clamped", NONE, type("hi", 900),
                                           "typeText", {{"text", "hi"}, {"keyDelayMs", 250}}),
                                    passes("key delay is never negative", NONE, type("hi", -20),
                                           "typeText", {{"text", "hi"}, {"keyDelayMs", 0}}),
                                    refuses("empty text", NONE, type(""), "invalid_params",
                                            "Empty text"),
                                    refuses("cancelled typing", CANCELLED | CONTROL, type("hi"),
                                            "aborted", "Input aborted before dispatch")),
                         tests::support::CaseName{});

// ---- screen capture

Call frame() {
    return [](TrelBackend& b, CancelToken) {
        return b.capture()->captureFrame(std::nullopt, std::nullopt, std::nullopt);
    };
}
Call region(Rect r) {
    return [=](TrelBackend& b, CancelToken) {
        return b.capture()->captureRegion(std::nullopt, r, std::nullopt);
    };
}
const char* const SCREEN_DENIED = "Screen Recording permission denied";

INSTANTIATE_TEST_SUITE_P(
    Capture, GuardTables,
    ::testing::Values(
        passes("frame", NONE, frame(), "captureFrame", json::object()),
        refuses("frame without screen access", SCREEN, frame(), "permission_denied", SCREEN_DENIED),
        refuses("frame with capture off", CAPTURE, frame(), "permission_denied", SCREEN_DENIED),
        passes("wide region", NONE, region({0, 0, 100000, 5}), "captureRegion",
               {{"rect", {{"x", 0.0}, {"y", 0.0}, {"w", 100000.0}, {"h", 5.0}}}}),
        passes("a region under a point high", NONE, region({-5, 0, 0.25, 0.5}), "captureRegion",
               {{"rect", {{"x", -5.0}, {"y", 0.0}, {"w", 0.25}, {"h", 0.5}}}}),
        refuses("region of width 0", NONE, region({0, 0, 0, 5}), "invalid_params",
                "Invalid capture region rect"),
        refuses("region of negative height", NONE, region({0, 0, 5, -1}), "invalid_params",
                "Invalid capture region rect"),
        refuses("region far out", NONE, region({70000, 0, 5, 5}), "invalid_params",
                "Invalid capture region rect"),
        refuses("region without access before its rect", SCREEN, region({0, 0, 0, 0}),
                "permission_denied", SCREEN_DENIED),
        passes(
            "ring meta needs nothing", SCREEN | CAPTURE | TRUST | CONTROL,
            [](TrelBackend& b, CancelToken) { return b.capture()->readMmapRingMeta(); },
            "readMmapRingMeta", json::object()),
        passes(
            "capabilities need nothing", SCREEN | CAPTURE,
            [](TrelBackend& b, CancelToken) { return b.capture()->capabilities(); }, "capabilities",
            json::object())),
    tests::support::CaseName{});

// ---- accessibility

const json NOT_TRUSTED = {{"error", "not-trusted"}};
template <class F>
Call ax(F f) {
    return [f](TrelBackend& b, CancelToken t) { return f(*b.ax(), t); };
}

INSTANTIATE_TEST_SUITE_P(
    Accessibility, GuardTables,
    ::testing::Values(
        passes("focused", CONTROL, ax([](auto& a, auto) { return a.focusedElement(); }),
               "focusedElement", json::object()),
        refuses("focused untrusted", TRUST, ax([](auto& a, auto) { return a.focusedElement(); }),
                "permission_denied", "not-trusted"),
        refuses("hit test out of range", NONE, ax([](auto& a, auto) {
                    return a.hitTest({0, INF});
                }),
                "invalid_params", "Invalid point"),
        refuses("hit test untrusted", TRUST, ax([](auto& a, auto) {
                    return a.hitTest({0, INF});
                }),
                "permission_denied", "not-trusted"),
        refuses("selection untrusted", TRUST, ax([](auto& a, auto) { return a.selection(); }),
                "permission_denied", "not-trusted", NOT_TRUSTED),
        refuses("terminal text with control off", CONTROL,
                ax([](auto& a, auto) { return a.terminalText(7); }), "permission_denied",
                "not-trusted",
                {{"text", ""},
                 {"title", ""},
                 {"source", ""},
                 {"truncated", false},
                 {"error", "not-trusted"}}),
        passes("terminal text", NONE, ax([](auto& a, auto) { return a.terminalText(7); }),
               "terminalText", {{"pid", 7}}),
        refuses("semantic untrusted", TRUST, ax([](auto& a, auto) {
                    return a.axSemantic({1, 1}, "op", std::nullopt);
                }),
                "permission_denied", "not-trusted", NOT_TRUSTED),
        refuses("semantic out of range", NONE, ax([](auto& a, auto) {
                    return a.axSemantic({1, NAN_}, "op", std::nullopt);
                }),
                "invalid_params", "Invalid point"),
        refuses("cancelled dump before trust", CANCELLED | TRUST, ax([](auto& a, auto t) {
                    return a.dump(std::nullopt, std::nullopt, std::nullopt, false, false,
                                  std::nullopt, t);
                }),
                "aborted", "Dump aborted"),
        refuses("dump untrusted", TRUST, ax([](auto& a, auto t) {
                    return a.dump(std::nullopt, std::nullopt, std::nullopt, false, false,
                                  std::nullopt, t);
                }),
                "permission_denied", "not-trusted"),
        passes("dump without control", CONTROL, ax([](auto& a, auto t) {
                   return a.dump(3, std::nullopt, std::nullopt, true, false, std::nullopt, t);
               }),
               "dump", {{"pid", 3}, {"allowLazyA11y", true}, {"focusedWindow", false}}),
        refuses("press with control off", CONTROL, ax([](auto& a, auto) {
                    return a.pressAt({1, 1}, std::nullopt);
                }),
                "permission_denied", "not-trusted"),
        refuses("press out of range", NONE, ax([](auto& a, auto) {
                    return a.pressAt({1e9, 1}, std::nullopt);
                }),
                "invalid_params", "Invalid point"),
        refuses("type at with no text", NONE, ax([](auto& a, auto) {
                    return a.typeAt({1, 1}, "", std::nullopt);
                }),
                "invalid_params", "Invalid typeAt args"),
        refuses("type at out of range", NONE, ax([](auto& a, auto) {
                    return a.typeAt({INF, 1}, "x", std::nullopt);
                }),
                "invalid_params", "Invalid typeAt args"),
        passes("type at", NONE, ax([](auto& a, auto) {
                   return a.typeAt({1, 1}, "x", std::nullopt);
               }),
               "typeAt", {{"pt", pt(1, 1)}, {"text", "x"}}),
        refuses("cancelled type focus", CANCELLED | CONTROL,
                ax([](auto& a, auto t) { return a.typeFocus("x", t); }), "aborted", "Aborted"),
        refuses("type focus untrusted", TRUST,
                ax([](auto& a, auto t) { return a.typeFocus("x", t); }), "permission_denied",
                "not-trusted"),
        refuses("type focus of nothing", NONE,
                ax([](auto& a, auto t) { return a.typeFocus("", t); }), "invalid_params",
                "Empty text"),
        refuses("action with control off", CONTROL, ax([](auto& a, auto) {
                    return a.axAction("press", json::object(), json::object());
                }),
                "permission_denied", "not-trusted"),
        refuses("cancelled find", CANCELLED,
                ax([](auto& a, auto t) { return a.axFind(json::object(), t); }), "aborted",
                "Aborted"),
        passes("find without control", CONTROL, ax([](auto& a, auto t) {
                   return a.axFind({{"q", 1}}, t);
               }),
               "axFind", {{"query", {{"q", 1}}}}),
        refuses("markers untrusted", TRUST,
                ax([](auto& a, auto t) { return a.textMarkers(json::object(), t); }),
                "permission_denied", "not-trusted"),
        refuses("cancelled markers", CANCELLED,
                ax([](auto& a, auto t) { return a.textMarkers(json::object(), t); }), "aborted",
                "Aborted"),
        refuses("dialog with control off", CONTROL,
                ax([](auto& a, auto t) { return a.dialogFile(json::object(), t); }),
                "permission_denied", "not-trusted"),
        refuses("cancelled dialog", CANCELLED | CONTROL,
                ax([](auto& a, auto t) { return a.dialogFile(json::object(), t); }), "aborted",
                "Aborted")),
    tests::support::CaseName{});

// ---- app control

template <class F>
Call app(F f) {
    return [f](TrelBackend& b, CancelToken) { return f(*b.app()); };
}

INSTANTIATE_TEST_SUITE_P(
    AppControl, GuardTables,
    ::testing::Values(
        passes("front app untrusted", TRUST | CONTROL, app([](auto& a) { return a.frontApp(); }),
               "frontApp", json::object()),
        passes("running apps untrusted", TRUST, app([](auto& a) { return a.runningApps(); }),
               "runningApps", json::object()),
        passes("volume untrusted", TRUST, app([](auto& a) { return a.audioVolume(std::nullopt); }),
               "audioVolume", json::object()),
        passes("windows untrusted", TRUST, app([](auto& a) { return a.listWindows(true); }),
               "listWindows", {{"axProbe", true}}),
        refuses("tabs untrusted", TRUST, app([](auto& a) { return a.appTabs(4); }),
                "permission_denied", "not-trusted", {{"windows", json::array()}}),
        refuses("url untrusted", TRUST, app([](auto& a) { return a.browserUrl(); }),
                "permission_denied", "not-trusted"),
        passes("url with control off", CONTROL, app([](auto& a) { return a.browserUrl(); }),
               "browserUrl", json::object()),
        refuses("activate with control off", CONTROL,
                app([](auto& a) { return a.activateApp(json::object()); }), "permission_denied",
                "Accessibility control disabled"),
        passes("activate untrusted", TRUST, app([](auto& a) {
                   return a.activateApp({{"pid", 1}});
               }),
               "activateApp", {{"target", {{"pid", 1}}}}),
        refuses("raise untrusted", TRUST,
                app([](auto& a) { return a.raiseWindow(1, std::nullopt, std::nullopt); }),
                "permission_denied", "not-trusted"),
        refuses("close with control off", CONTROL,
                app([](auto& a) { return a.closeWindow(1, std::nullopt, false); }),
                "permission_denied", "not-trusted"),
        refuses("state untrusted", TRUST,
                app([](auto& a) { return a.windowState(1, std::nullopt, "minimized"); }),
                "permission_denied", "not-trusted"),
        refuses("move window of no width", NONE, app([](auto& a) {
                    return a.moveWindow(1, {0, 0, 0, 10}, std::nullopt);
                }),
                "invalid_params", "Invalid window rect"),
        passes("move window with any match", NONE, app([](auto& a) {
                   return a.moveWindow(1, {0, 0, 10, 10}, Rect{1e9, 0, -1, 0});
               }),
               "moveWindow",
               {{"pid", 1},
                {"rect", {{"x", 0.0}, {"y", 0.0}, {"w", 10.0}, {"h", 10.0}}},
                {"match", {{"x", 1e9}, {"y", 0.0}, {"w", -1.0}, {"h", 0.0}}}}),
        refuses("move window untrusted", TRUST, app([](auto& a) {
                    return a.moveWindow(1, {0, 0, 0, 10}, std::nullopt);
                }),
                "permission_denied", "not-trusted"),
        refuses("leave fullscreen untrusted", TRUST,
                app([](auto& a) { return a.leaveFullscreen(1); }), "permission_denied",
                "not-trusted", NOT_TRUSTED),
        refuses("prompt button with control off", CONTROL,
                app([](auto& a) { return a.promptButton(1, std::nullopt, "ok"); }),
                "permission_denied", "not-trusted", NOT_TRUSTED)),
    tests::support::CaseName{});

// ---- text recognition

template <class F>
Call ocr(F f) {
    return [f](TrelBackend& b, CancelToken t) { return f(*b.ocr(), t); };
}

INSTANTIATE_TEST_SUITE_P(
    TextRecognition, GuardTables,
    ::testing::Values(
        passes("ocr of a file needs no screen", SCREEN | CAPTURE, ocr([](auto& o, auto t) {
                   return o.ocrImage("/tmp/x.png", std::nullopt, std::nullopt, t);
               }),
               "ocrImage", {{"imagePath", "/tmp/x.png"}}),
        refuses("ocr of the screen without access", SCREEN, ocr([](auto& o, auto t) {
                    return o.ocrImage(std::nullopt, std::nullopt, std::nullopt, t);
                }),
                "permission_denied", SCREEN_DENIED),
        refuses("ocr of an empty path reads the screen", CAPTURE,
                ocr([](auto& o, auto t) { return o.ocrImage("", std::nullopt, std::nullopt, t); }),
                "permission_denied", SCREEN_DENIED),
        refuses("cancelled ocr", CANCELLED | SCREEN, ocr([](auto& o, auto t) {
                    return o.ocrImage(std::nullopt, std::nullopt, std::nullopt, t);
                }),
                "aborted", "OCR aborted"),
        passes("pixel rows of an image", SCREEN, ocr([](auto& o, auto t) {
                   return o.pixelRows({{"image", "a.png"}}, t);
               }),
               "pixelRows", {{"opts", {{"image", "a.png"}}}}),
        refuses("pixel rows of the screen without access", SCREEN,
                ocr([](auto& o, auto t) { return o.pixelRows(json::object(), t); }),
                "permission_denied", SCREEN_DENIED),
        refuses("pixel rows of a non-string image", CAPTURE, ocr([](auto& o, auto t) {
                    return o.pixelRows({{"image", 5}}, t);
                }),
                "permission_denied", SCREEN_DENIED),
        refuses("pixel rows of an empty image", SCREEN, ocr([](auto& o, auto t) {
                    return o.pixelRows({{"image", ""}}, t);
                }),
                "permission_denied", SCREEN_DENIED),
        passes("pixel rows of the screen", NONE,
               ocr([](auto& o, auto t) { return o.pixelRows(json::object(), t); }), "pixelRows",
               {{"opts", json::object()}}),
        refuses("cancelled pixel rows", CANCELLED,
                ocr([](auto& o, auto t) { return o.pixelRows(json::object(), t); }), "aborted",
                "pixelRows aborted")),
    tests::support::CaseName{});

// ---- the order of the checks

TEST_F(GuardTest, ASecondCheckIsNotAskedWhenTheFirstSaysNo) {
    guardWith(CONTROL).input()->move({0, 0});
    EXPECT_EQ(asked_, std::vector<std::string>({"control"}));
    asked_.clear();
    guardWith(NONE).input()->move({0, 0});
    EXPECT_EQ(asked_, std::vector<std::string>({"control", "trust"}));
    asked_.clear();
    guardWith(CAPTURE).capture()->captureFrame(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(asked_, std::vector<std::string>({"capture"}));
    asked_.clear();
    guardWith(NONE).ax()->pressAt({0, 0}, std::nullopt);
    EXPECT_EQ(asked_, std::vector<std::string>({"control", "trust"}));
    asked_.clear();
    // Asked afresh on every call.
    GuardedBackend guard = guardWith(NONE);
    guard.app()->browserUrl();
    guard.app()->browserUrl();
    EXPECT_EQ(asked_, std::vector<std::string>({"trust", "trust"}));
}

TEST_F(GuardTest, WithoutTheSystemsServicesNothingIsTrusted) {
    const platform::Services previous = platform::install(platform::Services{});
    GuardedBackend guard(*inner_);
    BackendResult click = guard.input()->click({1, 1}, "left", 1, {});
    BackendResult frame = guard.capture()->captureFrame(std::nullopt, std::nullopt, std::nullopt);
    BackendResult apps = guard.app()->runningApps();
    platform::install(previous);
    EXPECT_EQ(click.errorMessage, "Accessibility permission not granted");
    EXPECT_EQ(frame.errorMessage, "Screen Recording permission denied");
    EXPECT_TRUE(apps.ok);
    ASSERT_EQ(inner_->calls().size(), 1u);
    EXPECT_EQ(inner_->calls()[0].method, "runningApps");
}

TEST_F(GuardTest, TheInnerResultComesBackUnchanged) {
    inner_ = std::make_shared<ScriptedBackend>([](const testing::ScriptedCall&) {
        testing::ScriptedAnswer a;
        a.ok = false;
        a.reason = "unavailable";
        a.message = "inner said no";
        a.data = {{"why", "scripted"}};
        return a;
    });
    BackendResult r = guardWith(NONE).input()->keyChord("cmd+a");
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, "inner said no");
    EXPECT_EQ(r.data["why"], "scripted");
}

TEST_F(GuardTest, BlockedChordsFollowTheLayout) {
    // On a layout where the key of "q" types something else, cmd+q still names the chord that
    // quits: the key that types "q" with Command held.
    {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache =
            act::KeyboardLayoutMaps{act::KeyboardLayoutMap{{"q", 0}, {"a", 12}},
                                    act::KeyboardLayoutMap{{"q", 13}, {"a", 12}}};
    }
    EXPECT_TRUE(guardBlocksCombo("cmd+q"));
    EXPECT_FALSE(guardBlocksCombo("cmd+a"));
    EXPECT_TRUE(guardBlocksHeldKeys("cmd+q+w"));
    EXPECT_FALSE(guardBlocksHeldKeys("cmd+shift+q"));
    // Command applies to the keys after it only: this "q" is the plain layer's key.
    EXPECT_FALSE(guardBlocksHeldKeys("q+cmd"));
}

// ---- input under way on another lane

Call clickWith(std::vector<std::string> mods) {
    return [=](TrelBackend& b, CancelToken) { return b.input()->click({1, 2}, "left", 1, mods); };
}
Call typeFocus(std::string text) {
    return [=](TrelBackend& b, CancelToken t) { return b.ax()->typeFocus(text, t); };
}

struct UnderWayCase {
    std::string name;
    Call first;  // still running, on another thread, when the second comes
    std::string firstMethod;
    Call second;
    bool blocked;
};

void PrintTo(const UnderWayCase& c, std::ostream* os) {
    *os << c.name;
}

class GuardUnderWay : public GuardTest, public ::testing::WithParamInterface<UnderWayCase> {};

// What one call holds down and what another strikes meanwhile are one chord, whichever comes
// first; once the first has ended the second is judged alone.
TEST_P(GuardUnderWay, JudgesTheChordsTogether) {
    const UnderWayCase& c = GetParam();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> firsts{0};
    inner_ = std::make_shared<ScriptedBackend>([&](const testing::ScriptedCall& call) {
        if (call.method == c.firstMethod && firsts++ == 0) {
            entered.set_value();
            released.wait();
        }
        return testing::ScriptedAnswer{};
    });
    GuardedBackend guard = guardWith(NONE);
    auto token = std::make_shared<DaemonCancelToken>();
    BackendResult first = BackendResult::success();
    std::thread running([&] { first = c.first(guard, token); });
    entered.get_future().wait();
    const BackendResult second = c.second(guard, token);
    release.set_value();
    running.join();
    EXPECT_TRUE(first.ok) << first.data;
    if (c.blocked) {
        EXPECT_FALSE(second.ok);
        EXPECT_EQ(second.reason, "invalid_params");
        EXPECT_EQ(second.errorMessage, "combo-blocked");
        EXPECT_EQ(second.data, (json{{"ok", false}, {"error", "combo-blocked"}}));
        EXPECT_EQ(inner_->calls().size(), 1u);
    } else {
        EXPECT_TRUE(second.ok) << second.data;
        EXPECT_EQ(inner_->calls().size(), 2u);
    }
    EXPECT_TRUE(c.second(guard, token).ok) << "judged alone once the first has ended";
}

INSTANTIATE_TEST_SUITE_P(
    Chords, GuardUnderWay,
    ::testing::Values(
        UnderWayCase{"held_command_then_q", hold("cmd"), "holdKey", keys("q"), true},
        UnderWayCase{"held_command_then_capital_q", hold("cmd"), "holdKey", keys("Q"), true},
        UnderWayCase{"held_command_alias_then_q", hold("command"), "holdKey", keys(" q "), true},
        UnderWayCase{"held_command_then_h", hold("cmd"), "holdKey", keys("h"), true},
        UnderWayCase{"held_command_then_m", hold("meta"), "holdKey", keys("m"), true},
        UnderWayCase{"held_command_then_a", hold("cmd"), "holdKey", keys("a"), false},
        UnderWayCase{"held_command_then_shift_q", hold("cmd"), "holdKey", keys("shift+q"), false},
        UnderWayCase{"held_shift_then_q", hold("shift"), "holdKey", keys("q"), false},
        UnderWayCase{"held_command_shift_then_delete", hold("cmd+shift"), "holdKey", keys("delete"),
                     true},
        UnderWayCase{"held_command_option_then_escape", hold("cmd+alt"), "holdKey", keys("escape"),
                     true},
        UnderWayCase{"held_command_control_then_q", hold("cmd+ctrl"), "holdKey", keys("q"), true},
        UnderWayCase{"held_command_then_typed_hello", hold("cmd"), "holdKey", type("hello"), true},
        UnderWayCase{"held_command_then_typed_Quit", hold("cmd"), "holdKey", type("Quit"), true},
        UnderWayCase{"held_command_then_typed_ah", hold("cmd"), "holdKey", type("ah"), true},
        UnderWayCase{"held_command_then_typed_abc", hold("cmd"), "holdKey", type("abc"), false},
        UnderWayCase{"held_command_then_typed_into_the_focus", hold("cmd"), "holdKey",
                     typeFocus("my home"), true},
        UnderWayCase{"held_q_then_command_click", hold("q"), "holdKey", clickWith({"cmd"}), true},
        UnderWayCase{"held_q_then_plain_click", hold("q"), "holdKey", clickWith({}), false},
        UnderWayCase{"held_command_then_plain_click", hold("cmd"), "holdKey", clickWith({}), false},
        UnderWayCase{"held_command_then_held_q", hold("cmd"), "holdKey", hold("q"), true},
        UnderWayCase{"held_q_then_held_command", hold("q"), "holdKey", hold("cmd"), true},
        UnderWayCase{"typing_quit_then_held_command", type("quit"), "typeText", hold("cmd"), true},
        UnderWayCase{"typing_abc_then_held_command", type("abc"), "typeText", hold("cmd"), false},
        UnderWayCase{"striking_q_then_held_command", keys("q"), "keyChord", hold("cmd"), true},
        UnderWayCase{"striking_q_then_command_alone", keys("q"), "keyChord", keys("cmd"), true},
        UnderWayCase{"typing_into_the_focus_then_held_command", typeFocus("hm"), "typeFocus",
                     hold("cmd"), true}),
    tests::support::CaseName{});

}  // namespace
}  // namespace trel::daemon
