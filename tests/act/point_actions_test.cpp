// pressat, typeat and axsemantic over an in-process world: the candidate climb, every refusal and
// failure word, and what reached the world (the journal). focusedFieldMatch and its helpers.
#include "act/pointer/point_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "tests/ax/world_fixture.h"

namespace trel::act {
namespace {

using nlohmann::json;

// Nested groups, each inside the previous; the outermost presses when `outerPresses`.
json chain(const std::string& prefix, int depth, double x, bool outerPresses) {
    json node = {{"id", prefix + std::to_string(depth)},
                 {"role", "AXGroup"},
                 {"frame", {x + depth * 5, 100 + depth * 5, 300 - depth * 10, 300 - depth * 10}}};
    for (int level = depth - 1; level >= 1; --level) {
        json outer = {
            {"id", prefix + std::to_string(level)},
            {"role", "AXGroup"},
            {"frame", {x + level * 5, 100 + level * 5, 300 - level * 10, 300 - level * 10}},
            {"children", json::array({node})}};
        if (level == 1 && outerPresses) outer["actions"] = json::array({"AXPress"});
        node = outer;
    }
    return node;
}

std::string pointWorld() {
    json window = {
        {"id", "win"},
        {"role", "AXWindow"},
        {"frame", {0, 0, 1000, 800}},
        {"children",
         json::array({
             {{"id", "ok"},
              {"role", "AXButton"},
              {"frame", {10, 10, 100, 30}},
              {"actions", json::array({"AXPress"})},
              {"children",
               json::array(
                   {{{"id", "okText"}, {"role", "AXStaticText"}, {"frame", {20, 15, 40, 20}}}})}},
             {{"id", "pick"},
              {"role", "AXMenuItem"},
              {"frame", {200, 10, 100, 30}},
              {"actions", json::array({"AXPick"})}},
             chain("seven", 7, 10, true),
             chain("six", 6, 400, true),
             {{"id", "field"},
              {"role", "AXTextField"},
              {"frame", {10, 450, 300, 30}},
              {"attrs", {{"AXValue", ""}, {"AXFocused", false}}},
              {"settable", json::array({"AXValue", "AXFocused"})},
              {"children", json::array({{{"id", "fieldLabel"},
                                         {"role", "AXStaticText"},
                                         {"frame", {15, 455, 50, 20}},
                                         {"attrs", {{"AXValue", "Name"}}}}})}},
             {{"id", "outerField"},
              {"role", "AXTextField"},
              {"frame", {700, 10, 200, 100}},
              {"attrs", {{"AXValue", ""}}},
              {"settable", json::array({"AXValue", "AXFocused"})},
              {"children", json::array({{{"id", "innerField"},
                                         {"role", "AXTextField"},
                                         {"frame", {710, 20, 100, 30}},
                                         {"attrs", {{"AXValue", ""}}},
                                         {"settable", json::array({"AXValue"})}},
                                        {{"id", "stuckField"},
                                         {"role", "AXTextField"},
                                         {"frame", {710, 60, 100, 30}},
                                         {"attrs", {{"AXValue", ""}}},
                                         {"settable", json::array({"AXValue"})},
                                         {"failCalls", {{"setAttributeValue", -25200}}}}})}},
             {{"id", "plainField"},
              {"role", "AXTextField"},
              {"frame", {400, 450, 300, 30}},
              {"attrs", {{"AXValue", "old"}}},
              {"settable", json::array({"AXValue"})}},
             {{"id", "slider"},
              {"role", "AXSlider"},
              {"frame", {10, 500, 200, 20}},
              {"actions", json::array({"AXIncrement", "AXDecrement"})},
              {"children", json::array({{{"id", "thumb"},
                                         {"role", "AXValueIndicator"},
                                         {"frame", {50, 502, 10, 16}}}})}},
             {{"id", "row"},
              {"role", "AXRow"},
              {"frame", {400, 500, 200, 20}},
              {"attrs", {{"AXSelected", false}, {"AXExpanded", false}}},
              {"settable", json::array({"AXSelected", "AXExpanded"})},
              {"children",
               json::array({{{"id", "cell"}, {"role", "AXCell"}, {"frame", {410, 502, 50, 16}}}})}},
             {{"id", "text"},
              {"role", "AXTextArea"},
              {"frame", {10, 550, 300, 100}},
              {"attrs",
               {{"AXValue", "\U0001F600ab cd ab"}, {"AXSelectedTextRange", {{"range", {0, 0}}}}}},
              {"settable", json::array({"AXSelectedTextRange"})},
              {"children", json::array({{{"id", "textInner"},
                                         {"role", "AXGroup"},
                                         {"frame", {20, 560, 50, 50}},
                                         {"attrs", {{"AXValue", "no match"}}}},
                                        {{"id", "pin"},
                                         {"role", "AXTextField"},
                                         {"subrole", "AXSecureTextField"},
                                         {"frame", {100, 560, 50, 20}},
                                         {"attrs", {{"AXValue", "ab"}}}}})}},
             {{"id", "locked"},
              {"role", "AXTextArea"},
              {"frame", {400, 550, 300, 100}},
              {"attrs", {{"AXValue", "secret words here"}}}},
         })}};
    json parentWindow = {{"id", "parentWin"},
                         {"role", "AXWindow"},
                         {"frame", {2000, 0, 500, 500}},
                         {"children", json::array({{{"id", "parentButton"},
                                                    {"role", "AXButton"},
                                                    {"frame", {2010, 10, 100, 30}},
                                                    {"actions", json::array({"AXPress"})}}})}};
    json world = {{"apps", json::array({
                               {{"pid", 4200},
                                {"bundleId", "com.example.form"},
                                {"front", true},
                                {"children", json::array({window})}},
                               // The desktop application that started this test's "trel-ax".
                               {{"pid", static_cast<int>(getppid())},
                                {"bundleId", "ai.trel.desktop"},
                                {"children", json::array({parentWindow})}},
                           })}};
    return world.dump();
}

json captured(const std::function<void()>& run) {
    ::testing::internal::CaptureStdout();
    run();
    cli::flushOutput();
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (out.empty()) return nullptr;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
    return json::parse(out, nullptr, false);
}

struct PointCase {
    const char* name;
    std::function<void()> run;
    json expected;
    json journal;  // a pattern the last journal entry matches; null: nothing journaled
};

class PointActions : public ::testing::Test {
  protected:
    void check(const std::vector<PointCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            testing::World world(pointWorld());
            ASSERT_TRUE(world.loaded());
            EXPECT_EQ(captured(c.run), c.expected);
            auto journal = world.mac().journal();
            if (c.journal.is_null()) {
                EXPECT_TRUE(journal.empty()) << json(journal).dump();
            } else {
                ASSERT_FALSE(journal.empty());
                for (const auto& [key, value] : c.journal.items()) {
                    EXPECT_EQ(journal.back().value(key, json()), value) << key;
                }
            }
        }
    }
};

TEST_F(PointActions, Press) {
    check({
        {"a text inside a button presses the button",
         [] { runPress(30, 20); },
         {{"ok", true}},
         {{"kind", "perform"}, {"element", "ok"}, {"action", "AXPress"}}},
        {"pick when there is no press",
         [] { runPress(210, 20); },
         {{"ok", true}},
         {{"kind", "perform"}, {"element", "pick"}, {"action", "AXPick"}}},
        {"six candidates reach the sixth",
         [] { runPress(450, 200); },
         {{"ok", true}},
         {{"kind", "perform"}, {"element", "six1"}}},
        {"a seventh is never tried",
         [] { runPress(60, 200); },
         {{"ok", false}, {"error", "press--25206"}},
         nullptr},
        {"over nothing",
         [] { runPress(5000, 5000); },
         {{"ok", false}, {"error", "hittest-failed"}},
         nullptr},
        {"over the desktop application",
         [] { runPress(2020, 20); },
         {{"ok", false}, {"error", "own-window"}},
         nullptr},
    });
}

TEST_F(PointActions, PressWithoutParentReportsItsOwnError) {
    // The window's background: window, then the application element, which has no parent.
    testing::World world(pointWorld());
    EXPECT_EQ(captured([] { runPress(900, 700); }),
              (json{{"ok", false}, {"error", "press--25206"}}));
}

TEST_F(PointActions, Type) {
    check({
        {"a read-only label inside a field sets the field",
         [] { runType(20, 460, "hello world"); },
         {{"ok", true}, {"method", "axvalue"}, {"focused", true}},
         {{"kind", "set"}, {"element", "field"}, {"attribute", "AXFocused"}}},
        {"focus that cannot be read back is false",
         [] { runType(410, 460, "x"); },
         {{"ok", true}, {"method", "axvalue"}, {"focused", false}},
         {{"kind", "set"}, {"element", "plainField"}, {"attribute", "AXValue"}, {"value", "x"}}},
        {"the innermost settable field takes the text, the one around it is untouched",
         [] { runType(720, 30, "x"); },
         {{"ok", true}, {"method", "axvalue"}, {"focused", false}},
         {{"kind", "set"}, {"element", "innerField"}, {"attribute", "AXValue"}, {"value", "x"}}},
        {"a field that refuses the text leaves it to the one around it",
         [] { runType(720, 70, "x"); },
         {{"ok", true}, {"method", "axvalue"}, {"focused", true}},
         {{"kind", "set"}, {"element", "outerField"}, {"attribute", "AXFocused"}}},
        {"nothing settable",
         [] { runType(900, 700, "x"); },
         {{"ok", false}, {"method", "axvalue-unsupported"}},
         nullptr},
        {"over nothing",
         [] { runType(5000, 5000, "x"); },
         {{"ok", false}, {"method", "axvalue-unsupported"}, {"error", "hittest-failed"}},
         nullptr},
        {"over the desktop application",
         [] { runType(2020, 20, "x"); },
         {{"ok", false}, {"method", "axvalue-unsupported"}, {"error", "own-window"}},
         nullptr},
    });
}

TEST_F(PointActions, TypeSetsTheWholeText) {
    testing::World world(pointWorld());
    (void)captured([] { runType(20, 460, "hello  big\nworld \U0001F600"); });
    auto sets = world.mac().journal();
    ASSERT_GE(sets.size(), 1u);
    EXPECT_EQ(sets.front()["attribute"], "AXValue");
    EXPECT_EQ(sets.front()["value"], "hello  big\nworld \U0001F600");
}

json semanticFailure(int candidates, json extra = json::object()) {
    std::string error =
        "semantic-operation-failed;hitPid=4200;candidates=" + std::to_string(candidates);
    json diagnostic = {{"candidateCount", candidates}, {"hitPid", 4200}};
    if (extra.contains("argUtf16")) {
        error += ";argUtf16=" + std::to_string(extra["argUtf16"].get<int>()) +
                 ";textCandidates=" + std::to_string(extra["text"].get<int>()) +
                 ";matches=" + std::to_string(extra["matches"].get<int>());
        diagnostic["argumentUtf16Length"] = extra["argUtf16"];
        diagnostic["textCandidateCount"] = extra["text"];
        diagnostic["matchingCandidateCount"] = extra["matches"];
    }
    if (extra.contains("setAX")) {
        error += ";setAX=" + std::to_string(extra["setAX"].get<int>());
        diagnostic["lastSetError"] = extra["setAX"];
    }
    return {{"ok", false}, {"error", error}, {"diagnostic", diagnostic}};
}

TEST_F(PointActions, Semantic) {
    const std::string longest(512, 'q'), tooLong(513, 'q');
    check({
        {"increment through the slider's thumb",
         [] { runAXSemantic(52, 505, "increment", {}); },
         {{"ok", true}},
         {{"kind", "perform"}, {"element", "slider"}, {"action", "AXIncrement"}}},
        {"decrement",
         [] { runAXSemantic(100, 505, "decrement", "ignored"); },
         {{"ok", true}},
         {{"action", "AXDecrement"}}},
        {"increment with nothing to increment", [] { runAXSemantic(900, 700, "increment", {}); },
         semanticFailure(2), nullptr},
        {"ops are case-sensitive",
         [] { runAXSemantic(52, 505, "Increment", {}); },
         {{"ok", false}, {"error", "unsupported-operation"}},
         nullptr},
        {"an unknown op over nothing",
         [] { runAXSemantic(5000, 5000, "frobnicate", {}); },
         {{"ok", false}, {"error", "hittest-failed"}},
         nullptr},
        {"select through a cell",
         [] { runAXSemantic(420, 505, "set_selected", "true"); },
         {{"ok", true}},
         {{"kind", "set"}, {"element", "row"}, {"attribute", "AXSelected"}, {"value", true}}},
        {"expand false",
         [] { runAXSemantic(420, 505, "set_expanded", "false"); },
         {{"ok", true}},
         {{"attribute", "AXExpanded"}, {"value", false}}},
        {"True is no Boolean",
         [] { runAXSemantic(420, 505, "set_selected", "True"); },
         {{"ok", false}, {"error", "boolean-required"}},
         nullptr},
        {"expand without a value",
         [] { runAXSemantic(420, 505, "set_expanded", {}); },
         {{"ok", false}, {"error", "boolean-required"}},
         nullptr},
        {"nothing selectable", [] { runAXSemantic(52, 505, "set_selected", "true"); },
         semanticFailure(4), nullptr},
        {"select_text by UTF-16 offsets, first occurrence, from the parent",
         [] { runAXSemantic(30, 570, "select_text", "ab"); },
         {{"ok", true}},
         {{"kind", "set"},
          {"element", "text"},
          {"attribute", "AXSelectedTextRange"},
          {"value", {{"range", {2, 2}}}}}},
        {"select_text over a secure field inside a text is refused, nothing selected",
         [] { runAXSemantic(110, 565, "select_text", "ab"); },
         {{"ok", false}, {"error", "secure-field"}},
         nullptr},
        {"select_text of an empty value",
         [] { runAXSemantic(30, 570, "select_text", ""); },
         {{"ok", false}, {"error", "text-required"}},
         nullptr},
        {"select_text of no value",
         [] { runAXSemantic(30, 570, "select_text", {}); },
         {{"ok", false}, {"error", "text-required"}},
         nullptr},
        {"select_text of 513 units",
         [&] { runAXSemantic(30, 570, "select_text", tooLong); },
         {{"ok", false}, {"error", "text-required"}},
         nullptr},
        {"select_text of 512 units searches",
         [&] { runAXSemantic(30, 570, "select_text", longest); },
         semanticFailure(4, {{"argUtf16", 512}, {"text", 2}, {"matches", 0}}), nullptr},
        {"select_text where the range is refused",
         [] { runAXSemantic(450, 600, "select_text", "words"); },
         semanticFailure(3, {{"argUtf16", 5}, {"text", 1}, {"matches", 1}, {"setAX", -25205}}),
         nullptr},
        {"over the desktop application",
         [] { runAXSemantic(2020, 20, "increment", {}); },
         {{"ok", false}, {"error", "own-window"}},
         nullptr},
    });
}

TEST(PointActionsTrust, EveryCommandRefusesWithoutTrust) {
    testing::World world(R"({"apps":[{"pid":4300,"front":true,"children":[
        {"role":"AXButton","frame":[0,0,10,10],"actions":["AXPress"]}]}],
        "permissions":{"accessibility":false}})");
    const json refused = {{"ok", false}, {"error", "not-trusted"}};
    EXPECT_EQ(captured([] { runPress(5, 5); }), refused);
    EXPECT_EQ(captured([] { runType(5, 5, "x"); }), refused);
    EXPECT_EQ(captured([] { runAXSemantic(5, 5, "increment", {}); }), refused);
    EXPECT_TRUE(world.mac().journal().empty());
}

TEST(CountOccurrences, NonOverlapping) {
    const std::tuple<const char*, const char*, int64_t> cases[] = {
        {"aa", "aaaa", 2},
        {"aa", "aaa", 1},
        {"", "abc", 0},
        {"b c", "a b c b c", 2},
        {"x", "", 0},
        {"B", "abc", 0},
        {"\u00e9", "e\u0301 \u00e9", 2},
    };
    for (const auto& [needle, haystack, count] : cases) {
        EXPECT_EQ(countOccurrences(needle, haystack), count) << needle << " in " << haystack;
    }
}

// One focused field per world.
struct FieldCase {
    const char* name;
    json field;  // the focused element's world object
    std::string text;
    FocusedFieldMatch expected;
};

std::string focusedWorld(const json& field, bool trusted = true) {
    json f = field;
    f["id"] = "focused";
    json world = {{"apps", json::array({{{"pid", 4400},
                                         {"front", true},
                                         {"focused", "focused"},
                                         {"children", json::array({f})}}})},
                  {"permissions", {{"accessibility", trusted}}}};
    return world.dump();
}

TEST(FocusedFieldMatch, Verdicts) {
    std::string needle600 = std::string(160, 'h') + std::string(280, '-') + std::string(160, 't');
    std::string hay600 = std::string(160, 'h') + " " + std::string(160, 'h') + " " +
                         std::string(160, 'h') + " " + std::string(160, 't');
    // Both ends are in the field, the whole needle is not.
    const std::string ends = std::string(160, 'h') + " " + std::string(160, 't');
    const std::string needle512 =
        std::string(160, 'h') + std::string(192, '-') + std::string(160, 't');
    const std::string needle513 =
        std::string(160, 'h') + std::string(193, '-') + std::string(160, 't');
    const std::string longestValue = std::string(1'999'999, 'a') + "z";
    const FieldCase cases[] = {
        {"collapsed both ways",
         {{"role", "AXTextField"}, {"attrs", {{"AXValue", "a b\nc b c"}}}},
         "b  c",
         {"contains", 2}},
        {"absent", {{"role", "AXTextArea"}, {"attrs", {{"AXValue", "abc"}}}}, "x", {"absent", 0}},
        {"case matters",
         {{"role", "AXTextArea"}, {"attrs", {{"AXValue", "abc"}}}},
         "B",
         {"absent", 0}},
        {"only spaces",
         {{"role", "AXTextField"}, {"attrs", {{"AXValue", "   "}}}},
         "  \n ",
         {"unreadable", std::nullopt}},
        {"secure subrole",
         {{"role", "AXTextField"},
          {"subrole", "AXSecureTextField"},
          {"attrs", {{"AXValue", "pw"}}}},
         "pw",
         {"unreadable", std::nullopt}},
        {"secure role",
         {{"role", "AXSecureTextField"}, {"attrs", {{"AXValue", "pw"}}}},
         "pw",
         {"unreadable", std::nullopt}},
        {"any password field",
         {{"role", "AXTextField"}, {"subrole", "PasswordInput"}, {"attrs", {{"AXValue", "pw"}}}},
         "pw",
         {"unreadable", std::nullopt}},
        {"secret-named by its placeholder",
         {{"role", "AXTextField"},
          {"attrs", {{"AXValue", "4711"}, {"AXPlaceholderValue", "Enter your pin:"}}}},
         "4711",
         {"unreadable", std::nullopt}},
        {"secret-named by its help",
         {{"role", "AXTextField"}, {"attrs", {{"AXValue", "pw"}, {"AXHelp", "Your password"}}}},
         "pw",
         {"unreadable", std::nullopt}},
        {"a plain area that mentions a PIN",
         {{"role", "AXTextArea"}, {"attrs", {{"AXValue", "Reset the PIN by mail"}}}},
         "PIN",
         {"contains", 1}},
        {"a value that is no text",
         {{"role", "AXSlider"}, {"attrs", {{"AXValue", 5}}}},
         "5",
         {"unreadable", std::nullopt}},
        {"no value", {{"role", "AXTextField"}}, "x", {"unreadable", std::nullopt}},
        {"a long needle counts by its ends",
         {{"role", "AXTextArea"}, {"attrs", {{"AXValue", hay600}}}},
         needle600,
         {"contains", 1}},
        {"a needle of 512 characters is looked for whole",
         {{"role", "AXTextArea"}, {"attrs", {{"AXValue", ends}}}},
         needle512,
         {"absent", 0}},
        {"one of 513 by its ends",
         {{"role", "AXTextArea"}, {"attrs", {{"AXValue", ends}}}},
         needle513,
         {"contains", 1}},
        {"a value of two million UTF-16 units is read",
         {{"role", "AXTextArea"}, {"attrs", {{"AXValue", longestValue}}}},
         "z",
         {"contains", 1}},
        {"a longer one is not",
         {{"role", "AXTextArea"}, {"attrs", {{"AXValue", "a" + longestValue}}}},
         "z",
         {"unreadable", std::nullopt}},
    };
    for (const auto& c : cases) {
        testing::World world(focusedWorld(c.field));
        ASSERT_TRUE(world.loaded()) << c.name;
        auto got = focusedFieldMatch(c.text);
        EXPECT_EQ(got.verdict, c.expected.verdict) << c.name;
        EXPECT_EQ(got.occurrences, c.expected.occurrences) << c.name;
    }
}

TEST(FocusedFieldMatch, NothingFocusedOrUntrusted) {
    {
        testing::World world(R"({"apps":[{"pid":4400,"front":true}]})");
        EXPECT_EQ(focusedFieldMatch("x").verdict, "unreadable");
    }
    {
        testing::World world(
            focusedWorld({{"role", "AXTextField"}, {"attrs", {{"AXValue", "x"}}}}, false));
        EXPECT_EQ(focusedFieldMatch("x").verdict, "unreadable");
    }
}

TEST(FocusedFieldMatch, ItsTimeOutBoundsASlowApplication) {
    platform::testing::ManualClock clock;
    json slow = json::parse(focusedWorld({{"role", "AXTextField"}, {"attrs", {{"AXValue", "x"}}}}));
    slow["apps"][0]["latencyMs"] = 300;  // under the platform default, over 0.25 s
    testing::World world(slow.dump(), &clock);
    const double start = clock.now();
    EXPECT_EQ(focusedFieldMatch("x").verdict, "unreadable");
    EXPECT_LT(clock.now() - start, 0.3);
    slow["apps"][0]["latencyMs"] = 200;
    testing::World faster(slow.dump(), &clock);
    EXPECT_EQ(focusedFieldMatch("x").verdict, "contains");
}

TEST(IsValueSettable, AsksWithoutCounting) {
    testing::World world(pointWorld());
    testing::resetCounters();
    EXPECT_TRUE(isValueSettable(world.element("field")));
    EXPECT_FALSE(isValueSettable(world.element("fieldLabel")));
    EXPECT_FALSE(isValueSettable(platform::AXElement(4200, 999999)));
    EXPECT_EQ(ax::axMessageCount.load(), 0);
}

}  // namespace
}  // namespace trel::act
