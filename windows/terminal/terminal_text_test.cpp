#include "windows/terminal/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

#include "ax/ax_health.h"
#include "cli/output.h"
#include "platform/testing/in_process_mac.h"

namespace trel::windows {
namespace {

using nlohmann::json;

constexpr int32_t TERMINAL_PID = 610;

json textArea(const std::string& id, const std::string& value) {
    return {{"id", id},
            {"role", "AXTextArea"},
            {"frame", {0, 40, 400, 400}},
            {"attrs", {{"AXValue", value}}}};
}

// A terminal whose focused window holds `content`; `focused` names the focused element ("" none).
std::string terminalWorld(const json& content, const std::string& focused, bool trusted = true) {
    json app = {{"pid", TERMINAL_PID},
                {"bundleId", "com.apple.Terminal"},
                {"name", "Terminal"},
                {"children",
                 {{{"id", "win"},
                   {"role", "AXWindow"},
                   {"frame", {0, 0, 800, 500}},
                   {"attrs", {{"AXTitle", "  zsh — 80×24 "}}},
                   {"children", content}}}},
                {"focusedWindow", "win"}};
    if (!focused.empty()) app["focused"] = focused;
    return json{{"front", "com.apple.Terminal"},
                {"permissions", {{"accessibility", trusted}}},
                {"apps", {app}}}
        .dump();
}

json splitPanes() {
    return {{{"id", "split"},
             {"role", "AXSplitGroup"},
             {"children",
              {{{"id", "pane1"},
                {"role", "AXScrollArea"},
                {"children", {textArea("text1", "first pane")}}},
               {{"id", "pane2"},
                {"role", "AXScrollArea"},
                {"children", {textArea("text2", "second pane")}}}}}},
            {{"id", "toolbar"},
             {"role", "AXToolbar"},
             {"children", {{{"id", "button"}, {"role", "AXButton"}}}}}};
}

// A text area `levels` containers below the window.
json nested(int levels, const json& leaf) {
    json node = leaf;
    for (int i = 0; i < levels - 1; ++i) {
        node = {{"id", "g" + std::to_string(i)}, {"role", "AXGroup"}, {"children", {node}}};
    }
    return json::array({node});
}

json run(const std::string& world, int32_t pid) {
    auto mac = platform::testing::InProcessMac::fromJSON(world);
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().describe());
    if (!mac.ok()) return nullptr;
    ax::axErrorStreak = 0;
    ::testing::internal::CaptureStdout();
    runTerminalText(pid);
    cli::flushOutput();
    json out = json::parse(::testing::internal::GetCapturedStdout(), nullptr, false);
    return out;
}

struct Case {
    const char* name;
    std::string world;
    int32_t pid;
    json expected;
};

json result(const std::string& text, const std::string& title, bool truncated) {
    return {{"text", text},
            {"title", title},
            {"source", text.empty() ? "" : "accessibility"},
            {"truncated", truncated}};
}

json failure(const std::string& error, const std::string& title = "") {
    json r = result("", title, false);
    r["error"] = error;
    return r;
}

const std::string TITLE = "zsh — 80×24";

std::vector<Case> cases() {
    const std::string a12000(12000, 'a');
    // A family emoji is one character of several code points.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    return {
        {"focus in the second pane", terminalWorld(splitPanes(), "text2"), TERMINAL_PID,
         result("second pane", TITLE, false)},
        {"focus below a pane's text area is followed up",
         terminalWorld(json::array({{{"id", "one"},
                                     {"role", "AXTextArea"},
                                     {"attrs", {{"AXValue", "deep"}}},
                                     {"children", {{{"id", "inner"}, {"role", "AXStaticText"}}}}}}),
                       "inner"),
         TERMINAL_PID, result("deep", TITLE, false)},
        {"focus on a toolbar button", terminalWorld(splitPanes(), "button"), TERMINAL_PID,
         failure("ambiguous-text-areas", TITLE)},
        {"no text area", terminalWorld(json::array({{{"id", "b"}, {"role", "AXButton"}}}), ""),
         TERMINAL_PID, failure("no-text-area", TITLE)},
        {"the only text area without focus",
         terminalWorld(json::array({textArea("t", "only")}), ""), TERMINAL_PID,
         result("only", TITLE, false)},
        {"exactly 12000 characters", terminalWorld(json::array({textArea("t", a12000)}), "t"),
         TERMINAL_PID, result(a12000, TITLE, false)},
        {"12001 characters lose the first",
         terminalWorld(json::array({textArea("t", "b" + a12000)}), "t"), TERMINAL_PID,
         result(a12000, TITLE, true)},
        {"characters, not code points",
         terminalWorld(
             json::array({textArea("t", "b" + std::string(11998, 'a') + family + family)}), "t"),
         TERMINAL_PID, result(std::string(11998, 'a') + family + family, TITLE, true)},
        {"empty text area", terminalWorld(json::array({textArea("t", "")}), "t"), TERMINAL_PID,
         result("", TITLE, false)},
        {"36 levels down is out of the walk's reach",
         terminalWorld(nested(36, textArea("t", "far")), ""), TERMINAL_PID,
         failure("no-text-area", TITLE)},
        {"35 levels down is found", terminalWorld(nested(35, textArea("t", "near")), ""),
         TERMINAL_PID, result("near", TITLE, false)},
        {"36 levels down is found through the focus",
         terminalWorld(nested(36, textArea("t", "far")), "t"), TERMINAL_PID,
         result("far", TITLE, false)},
        {"pid 0", terminalWorld(splitPanes(), "text2"), 0, failure("invalid-pid")},
        {"negative pid", terminalWorld(splitPanes(), "text2"), -4, failure("invalid-pid")},
        {"not trusted comes first", terminalWorld(splitPanes(), "text2", false), 0,
         failure("not-trusted")},
        {"no such process", terminalWorld(splitPanes(), "text2"), 4242,
         failure("no-focused-window")},
    };
}

TEST(TerminalText, Cases) {
    for (const Case& c : cases()) {
        EXPECT_EQ(run(c.world, c.pid), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace trel::windows
