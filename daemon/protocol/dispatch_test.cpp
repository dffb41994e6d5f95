#include "daemon/protocol/dispatch.h"

#include <gtest/gtest.h>

#include "daemon/testing/scripted_backend.h"

namespace trel::daemon {
namespace {

using nlohmann::json;
using testing::ScriptedBackend;

struct CallCase {
    std::string method;
    json params;
    std::string call;  // the one backend operation expected
    json args;
};

json pt(double x, double y) {
    return {{"x", x}, {"y", y}};
}

TEST(DispatchTest, ParametersBecomeOneBackendCall) {
    const json r = {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}};
    const CallCase cases[] = {
        {"clickat",
         {{"x", 10}, {"y", 20}, {"button", "double"}},
         "click",
         {{"pt", pt(10, 20)}, {"button", "double"}, {"count", 2}, {"mods", json::array()}}},
        {"clickat",
         {{"x", 10}, {"y", 20}, {"count", 3}},
         "click",
         {{"pt", pt(10, 20)}, {"button", "left"}, {"count", 3}, {"mods", json::array()}}},
        {"clickat",
         {{"x", 10}, {"y", 20}, {"kind", "right"}},
         "click",
         {{"pt", pt(10, 20)}, {"button", "right"}, {"count", 1}, {"mods", json::array()}}},
        {"clickat",
         {{"x", 1.5}, {"y", 2}, {"button", "triple"}, {"count", 1}},
         "click",
         {{"pt", pt(1.5, 2)}, {"button", "triple"}, {"count", 1}, {"mods", json::array()}}},
        {"modifier_click",
         {{"x", 1}, {"y", 2}, {"count", 2}},
         "click",
         {{"pt", pt(1, 2)}, {"button", "left"}, {"count", 1}, {"mods", json::array()}}},
        {"modifier_click",
         {{"x", 1}, {"y", 2}, {"kind", "left"}, {"button", "right"}},
         "click",
         {{"pt", pt(1, 2)}, {"button", "left"}, {"count", 1}, {"mods", json::array()}}},
        {"modifier_click",
         {{"x", 1}, {"y", 2}, {"button", "double"}, {"mods", "cmd+shift"}},
         "click",
         {{"pt", pt(1, 2)}, {"button", "double"}, {"count", 2}, {"mods", {"cmd+shift"}}}},
        {"scrollat",
         {{"x", 1}, {"y", 2}, {"dy", -3}, {"mods", {"cmd", "shift"}}},
         "scroll",
         {{"pt", pt(1, 2)}, {"dx", 0}, {"dy", -3}, {"mods", {"cmd", "shift"}}}},
        {"scrollat",
         {{"x", 1}, {"y", 2}, {"mods", 5}},
         "scroll",
         {{"pt", pt(1, 2)}, {"dx", 0}, {"dy", 0}, {"mods", json::array()}}},
        {"raise", {{"pid", 123.9}}, "raiseWindow", {{"pid", 123}}},
        {"raisewindow",
         {{"pid", 5}, {"id", 7}, {"x", 1}, {"y", 2}, {"w", 3}},
         "raiseWindow",
         {{"pid", 5}, {"id", 7}}},
        {"raise",
         {{"pid", -4}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}},
         "raiseWindow",
         {{"pid", -4}, {"rect", r}}},
        {"movewindow",
         {{"pid", 5}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"mx", 1}, {"my", 2}, {"mw", 3}},
         "moveWindow",
         {{"pid", 5}, {"rect", r}}},
        {"movewindow",
         {{"pid", 5},
          {"x", 1},
          {"y", 2},
          {"w", 3},
          {"h", 4},
          {"mx", 1},
          {"my", 2},
          {"mw", 3},
          {"mh", 4}},
         "moveWindow",
         {{"pid", 5}, {"rect", r}, {"match", r}}},
        {"left_click_drag",
         {{"points", {pt(1, 2), {{"x", 3}}, pt(5, 6)}}},
         "drag",
         {{"points", {pt(1, 2), pt(5, 6)}}, {"button", "left"}}},
        {"left_click_drag",
         {{"points", json::array()}},
         "drag",
         {{"points", json::array()}, {"button", "left"}}},
        {"mouse_up", {{"x", 1}}, "mouseUp", {{"button", "left"}}},
        {"mouse_up",
         {{"x", 1}, {"y", 2}, {"button", "right"}},
         "mouseUp",
         {{"pt", pt(1, 2)}, {"button", "right"}}},
        {"axsemantic",
         {{"x", 1}, {"y", 2}, {"operation", "set"}, {"value", true}},
         "axSemantic",
         {{"pt", pt(1, 2)}, {"operation", "set"}, {"argument", "true"}}},
        {"axsemantic",
         {{"x", 1}, {"y", 2}, {"operation", "set"}, {"argument", "a"}, {"value", "b"}},
         "axSemantic",
         {{"pt", pt(1, 2)}, {"operation", "set"}, {"argument", "a"}}},
        {"axsemantic",
         {{"x", 1}, {"y", 2}, {"operation", "focus"}},
         "axSemantic",
         {{"pt", pt(1, 2)}, {"operation", "focus"}}},
        {"axaction",
         {{"handleId", "h1"}},
         "axAction",
         {{"action", "press"}, {"target", {{"handleId", "h1"}}}, {"opts", {{"handleId", "h1"}}}}},
        {"typefocus",
         {{"text", "hi"}, {"raw", true}},
         "typeText",
         {{"text", "hi"}, {"keyDelayMs", 0}}},
        {"typefocus",
         {{"text", "hi"}, {"raw", "yes"}, {"keyDelayMs", 9}},
         "typeFocus",
         {{"text", "hi"}}},
        {"dump", json::object(), "dump", {{"allowLazyA11y", true}, {"focusedWindow", false}}},
        {"dump",
         {{"pid", 42}, {"allowLazyA11y", "no"}, {"focusedWindow", true}, {"budgetMs", 9.7}},
         "dump",
         {{"pid", 42}, {"budgetMs", 9}, {"allowLazyA11y", true}, {"focusedWindow", true}}},
        {"pressat",
         {{"x", 1}, {"y", 2}, {"row", {{"id", 3}}}},
         "pressAt",
         {{"pt", pt(1, 2)}, {"row", {{"id", 3}}}}},
        {"typeat",
         {{"x", 1}, {"y", 2}, {"text", "t"}, {"row", 3}},
         "typeAt",
         {{"pt", pt(1, 2)}, {"text", "t"}}},
        {"hold_key", {{"key", "a"}}, "holdKey", {{"key", "a"}, {"durationMs", 0}}},
        {"keys", {{"combo", "CMD + A"}}, "keyChord", {{"combo", "CMD + A"}}},
        {"audiovol", {{"volume", 0.5}}, "audioVolume", {{"setTo", 0.5}}},
        {"audiovol", {{"volume", "0.5"}}, "audioVolume", json::object()},
        {"audiomute", {{"mute", true}}, "audioMute", {{"mute", true}}},
        {"pbstate", {{"fieldText", "x"}}, "pbState", {{"types", false}, {"fieldText", "x"}}},
        {"closewindow",
         {{"pid", 5}, {"asked", true}},
         "closeWindow",
         {{"pid", 5}, {"asked", true}}},
        {"windowstate",
         {{"pid", 5}, {"state", "min"}, {"id", 4294967295.0}},
         "windowState",
         {{"pid", 5}, {"state", "min"}, {"id", 4294967295u}}},
        {"promptbutton",
         {{"pid", 5}, {"choice", "ok"}},
         "promptButton",
         {{"pid", 5}, {"choice", "ok"}}},
        {"leavefullscreen", {{"pid", 5}}, "leaveFullscreen", {{"pid", 5}}},
        {"terminaltext", {{"pid", 77}}, "terminalText", {{"pid", 77}}},
        {"apptabs", {{"pid", 77}}, "appTabs", {{"pid", 77}}},
        {"capture_frame",
         {{"displayId", 2}, {"format", "mmap"}},
         "captureFrame",
         {{"displayId", 2}, {"format", "mmap"}}},
        {"capture_region",
         {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}},
         "captureRegion",
         {{"rect", r}}},
        {"capture_status", json::object(), "readMmapRingMeta", json::object()},
        {"capabilities", json::object(), "capabilities", json::object()},
        {"ocr",
         {{"imagePath", "/a.png"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}},
         "ocrImage",
         {{"imagePath", "/a.png"}, {"crop", r}}},
        {"pixelrows", {{"k", 1}}, "pixelRows", {{"opts", {{"k", 1}}}}},
        {"ax_find", {{"k", 1}}, "axFind", {{"query", {{"k", 1}}}}},
        {"text_markers", {{"k", 1}}, "textMarkers", {{"target", {{"k", 1}}}}},
        {"dialog_file", {{"k", 1}}, "dialogFile", {{"op", {{"k", 1}}}}},
        {"activate_app", {{"bundleId", "b"}}, "activateApp", {{"target", {{"bundleId", "b"}}}}},
        {"listwindows", {{"axProbe", true}}, "listWindows", {{"axProbe", true}}},
        {"url", json::object(), "browserUrl", json::object()},
    };
    for (const auto& c : cases) {
        auto backend = std::make_shared<ScriptedBackend>();
        auto result = dispatchBackendMethod(*backend, c.method, c.params, nullptr);
        auto calls = backend->calls();
        ASSERT_EQ(calls.size(), 1u) << c.method << " " << c.params;
        EXPECT_EQ(calls[0].method, c.call) << c.method << " " << c.params;
        EXPECT_EQ(calls[0].args, c.args) << c.method << " " << c.params;
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.data["method"], c.call);  // the backend's result, unchanged
    }
}

TEST(DispatchTest, MissingOrTooWideParametersAreRefusedWithoutACall) {
    const std::pair<std::string, json> missing[] = {
        {"hittest requires x, y", {"hittest", json::object()}},
        {"hittest requires x, y", {"hittest", {{"x", "10"}, {"y", 1}}}},
        {"terminaltext requires pid", {"terminaltext", json::object()}},
        {"clickat requires x, y", {"clickat", {{"x", 1}}}},
        {"modifier_click requires x, y", {"modifier_click", json::object()}},
        {"mouse_move requires x, y", {"mouse_move", json::object()}},
        {"left_click_drag requires points", {"left_click_drag", json::object()}},
        {"left_click_drag requires points", {"left_click_drag", {{"points", {1, 2}}}}},
        {"mouse_down requires x, y", {"mouse_down", json::object()}},
        {"scrollat requires x, y", {"scrollat", json::object()}},
        {"keys requires combo", {"keys", {{"combo", 5}}}},
        {"hold_key requires key", {"hold_key", json::object()}},
        {"typefocus requires text", {"typefocus", json::object()}},
        {"pressat requires x, y", {"pressat", json::object()}},
        {"typeat requires x, y, text", {"typeat", {{"x", 1}, {"y", 2}}}},
        {"axsemantic requires x, y, operation", {"axsemantic", {{"x", 1}, {"y", 2}}}},
        {"raise requires pid", {"raise", json::object()}},
        {"raise requires pid", {"raisewindow", {{"pid", "5"}}}},
        {"closewindow requires pid", {"closewindow", json::object()}},
        {"movewindow requires pid, x, y, w, h", {"movewindow", {{"pid", 1}, {"x", 1}}}},
        {"windowstate requires pid, state", {"windowstate", {{"pid", 1}}}},
        {"leavefullscreen requires pid", {"leavefullscreen", json::object()}},
        {"promptbutton requires pid, choice", {"promptbutton", {{"pid", 1}}}},
        {"capture_region requires x, y, w, h", {"capture_region", {{"x", 1}, {"y", 1}, {"w", 1}}}},
        {"Unknown method: Ping", {"Ping", json::object()}},
        {"Unknown method: frobnicate", {"frobnicate", json::object()}},
        {"id is out of range", {"raise", {{"pid", 1}, {"id", -1}}}},
        {"id is out of range", {"raise", {{"pid", 1}, {"id", 4294967296.0}}}},
        {"pid is out of range", {"raise", {{"pid", 2147483648.0}}}},
        {"pid is out of range", {"dump", {{"pid", -2147483649.0}}}},
        {"displayId is out of range", {"capture_frame", {{"displayId", -1}}}},
        {"volume is out of range", {"audiovol", {{"volume", 1e39}}}},
        {"volume is out of range", {"audiovol", {{"volume", -1e300}}}},
    };
    for (const auto& [message, request] : missing) {
        auto backend = std::make_shared<ScriptedBackend>();
        auto result =
            dispatchBackendMethod(*backend, request[0].get<std::string>(), request[1], nullptr);
        EXPECT_FALSE(result.ok) << request;
        EXPECT_EQ(result.reason, "invalid_params") << request;
        EXPECT_EQ(result.errorMessage, message) << request;
        EXPECT_TRUE(backend->calls().empty()) << request;
        if (request[0] != "terminaltext") {
            EXPECT_EQ(result.data, (json{{"ok", false}, {"error", "invalid_params"}})) << request;
        }
    }
}

TEST(DispatchTest, TheServerAnswersSomePidsItself) {
    auto backend = std::make_shared<ScriptedBackend>();
    auto tabs = dispatchBackendMethod(*backend, "apptabs", {{"pid", 0}}, nullptr);
    EXPECT_TRUE(tabs.ok);
    EXPECT_EQ(tabs.data, (json{{"windows", json::array()}, {"ok", true}}));
    auto text = dispatchBackendMethod(*backend, "terminaltext", {{"pid", -5}}, nullptr);
    EXPECT_FALSE(text.ok);
    EXPECT_EQ(text.data, (json{{"text", ""},
                               {"title", ""},
                               {"source", ""},
                               {"truncated", false},
                               {"error", "invalid-pid"},
                               {"ok", false}}));
    EXPECT_TRUE(backend->calls().empty());
}

TEST(DispatchTest, LongOperationsGetTheRequestToken) {
    const std::pair<std::string, json> withToken[] = {
        {"dump", json::object()},
        {"hold_key", {{"key", "a"}}},
        {"left_click_drag", {{"points", json::array()}}},
        {"typefocus", {{"text", "a"}}},
        {"typefocus", {{"text", "a"}, {"raw", true}}},
        {"ocr", json::object()},
        {"pixelrows", json::object()},
        {"ax_find", json::object()},
        {"text_markers", json::object()},
        {"dialog_file", json::object()},
    };
    for (const auto& [method, params] : withToken) {
        auto backend = std::make_shared<ScriptedBackend>();
        auto token = std::make_shared<DaemonCancelToken>();
        (void)dispatchBackendMethod(*backend, method, params, token);
        auto calls = backend->calls();
        ASSERT_EQ(calls.size(), 1u) << method;
        EXPECT_EQ(calls[0].cancel, token) << method;
    }
}

}  // namespace
}  // namespace trel::daemon
