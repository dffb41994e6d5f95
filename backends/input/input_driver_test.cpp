// The driver's event sequences, over an event system that logs what it is given.
#include "backends/input/input_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "act/keyboard/key_tables.h"
#include "backends/input/input_driver_test_events.h"
#include "backends/input/key_chord.h"
#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using daemon::Point;
using nlohmann::json;
using Lines = std::vector<std::string>;

class InputDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = std::make_shared<testing::EventLog>();
        events_ = std::make_unique<testing::TestEvents>(log_);
        platform::Services s = platform::services();
        s.events = events_.get();
        previous_ = platform::install(s);
        useLayout({}, {});
    }
    void TearDown() override {
        platform::install(previous_);
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache.reset();
    }
    static void useLayout(std::optional<act::KeyboardLayoutMap> plain,
                          std::optional<act::KeyboardLayoutMap> command) {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache = act::KeyboardLayoutMaps{std::move(plain), std::move(command)};
    }
    CGEventInputDriver driver() {
        return CGEventInputDriver([log = log_](int64_t ms) {
            std::lock_guard<std::mutex> lock(log->m);
            log->lines.push_back("pause " + std::to_string(ms));
        });
    }
    Lines lines() {
        std::lock_guard<std::mutex> lock(log_->m);
        return log_->lines;
    }

    std::shared_ptr<testing::EventLog> log_;
    std::unique_ptr<testing::TestEvents> events_;
    platform::Services previous_;
};

// The message of a failure, or "" for a success.
std::string messageOf(const BackendResult& r) {
    return r.ok ? "" : r.errorMessage.value_or("?");
}

// ---- key chords

struct ChordCase {
    std::string name;
    std::string combo;
    Lines events;
    std::string message = "";    // "" for success
    json data = json::object();  // success data beyond "method" and "ok"
};

class KeyChords : public InputDriverTest, public ::testing::WithParamInterface<ChordCase> {};

TEST_P(KeyChords, PostTheChordOrRefuseIt) {
    const ChordCase& c = GetParam();
    BackendResult r = driver().keyChord(c.combo);
    EXPECT_EQ(messageOf(r), c.message) << r.data;
    EXPECT_EQ(lines(), c.events);
    if (r.ok) {
        json expected = c.data;
        expected["method"] = "cgevent";
        expected["ok"] = true;
        EXPECT_EQ(r.data, expected);
    } else {
        EXPECT_EQ(r.reason, "invalid_params");
        EXPECT_EQ(r.data, json({{"ok", false}, {"error", "unsupported-key"}}));
    }
}

const Lines CMD_SHIFT_A = {"key-down 55 flags 0x100000", "key-down 56 flags 0x120000",
                           "key-down 0 flags 0x120000",  "key-up 0 flags 0x120000",
                           "key-up 56 flags 0x100000",   "key-up 55 flags 0x0"};
const Lines CMD_Q = {"key-down 55 flags 0x100000", "key-down 12 flags 0x100000",
                     "key-up 12 flags 0x100000", "key-up 55 flags 0x0"};

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyChords,
    ::testing::Values(
        ChordCase{"cmd shift a", "cmd+shift+a", CMD_SHIFT_A, "", {{"keyCode", 0}}},
        ChordCase{"capitals change nothing", "CMD+Shift+A", CMD_SHIFT_A, "", {{"keyCode", 0}}},
        ChordCase{"blanks around pieces", "  cmd + shift +a ", CMD_SHIFT_A, "", {{"keyCode", 0}}},
        ChordCase{"modifier after the key", "q+cmd", CMD_Q, "", {{"keyCode", 12}}},
        ChordCase{"one command key for two names", "cmd+command+q", CMD_Q, "", {{"keyCode", 12}}},
        ChordCase{"meta is command", "meta+q", CMD_Q, "", {{"keyCode", 12}}},
        ChordCase{"super is command", "super+q", CMD_Q, "", {{"keyCode", 12}}},
        ChordCase{
            "option and control",
            "ctrl+opt+x",
            {"key-down 59 flags 0x40000", "key-down 58 flags 0xc0000", "key-down 7 flags 0xc0000",
             "key-up 7 flags 0xc0000", "key-up 58 flags 0x40000", "key-up 59 flags 0x0"},
            "",
            {{"keyCode", 7}}},
        ChordCase{"delete is forward delete",
                  "delete",
                  {"key-down 117 flags 0x0", "key-up 117 flags 0x0"},
                  "",
                  {{"keyCode", 117}}},
        ChordCase{"backspace deletes left",
                  "Backspace",
                  {"key-down 51 flags 0x0", "key-up 51 flags 0x0"},
                  "",
                  {{"keyCode", 51}}},
        ChordCase{"function key",
                  "f5",
                  {"key-down 96 flags 0x0", "key-up 96 flags 0x0"},
                  "",
                  {{"keyCode", 96}}},
        ChordCase{"a character no key types goes out as text",
                  "\xc3\xa9",
                  {"key-down 0 flags 0x0 text \\u00e9", "key-up 0 flags 0x0 text \\u00e9"},
                  "",
                  {{"chars", 1}}},
        ChordCase{"the same character with a modifier", "cmd+\xc3\xa9", {}, "unsupported-key"},
        ChordCase{"modifier and nothing", "cmd+", {}, "unsupported-key"},
        ChordCase{"only a modifier", "cmd", {}, "unsupported-key"},
        ChordCase{"a lone plus", "+", {}, "unsupported-key"},
        ChordCase{"empty", "", {}, "unsupported-key"},
        ChordCase{"two keys", "a+b", {}, "unsupported-key"},
        ChordCase{"an unknown name", "cmd+hyperspace", {}, "unsupported-key"}),
    tests::support::CaseName{});

TEST_F(InputDriverTest, TheCommandLayerWinsOnlyWithCommand) {
    // A layout whose plain "z" is key 16 and whose Command layer types "z" with key 6.
    useLayout(act::KeyboardLayoutMap{{"z", 16}}, act::KeyboardLayoutMap{{"z", 6}});
    EXPECT_EQ(driver().keyChord("cmd+z").data["keyCode"], 6);
    EXPECT_EQ(driver().keyChord("z").data["keyCode"], 16);
    // Neither layer has "q": the US ANSI key.
    EXPECT_EQ(driver().keyChord("cmd+q").data["keyCode"], 12);
    // Command pieces only count for what follows them in a held key.
    EXPECT_EQ(resolveKeyCode("Z", true), 6);
    EXPECT_EQ(resolveKeyCode("Z", false), 16);
}

// ---- typing

struct TypingCase {
    std::string name;
    std::string text;
    int64_t delayMs;
    Lines events;
    std::string message = "";
    int64_t chars = 0;
};

class Typing : public InputDriverTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, PostsChunksOrCharacters) {
    const TypingCase& c = GetParam();
    BackendResult r = driver().typeText(c.text, c.delayMs, nullptr);
    EXPECT_EQ(messageOf(r), c.message);
    EXPECT_EQ(lines(), c.events);
    if (r.ok) {
        EXPECT_EQ(r.data, json({{"method", "cgevent"}, {"chars", c.chars}, {"ok", true}}));
    }
}

Lines pair(const std::string& text) {
    return {"key-down 0 flags 0x0 text " + text, "key-up 0 flags 0x0 text " + text};
}
Lines joinLines(std::vector<Lines> parts) {
    Lines out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Lines RETURN_KEY = {"key-down 36 flags 0x0", "key-up 36 flags 0x0"};
// U+1F600 in UTF-8 and as the test log writes its UTF-16 units.
const std::string GRIN = "\xf0\x9f\x98\x80";
const std::string GRIN_UNITS = "\\ud83d\\ude00";

INSTANTIATE_TEST_SUITE_P(
    Cases, Typing,
    ::testing::Values(
        TypingCase{"return between lines", "ab\ncd", 0,
                   joinLines({pair("ab"), RETURN_KEY, pair("cd")}), "", 5},
        TypingCase{"seventeen letters in two chunks", "abcdefghijklmnopq", 0,
                   joinLines({pair("abcdefghijklmnop"), pair("q")}), "", 17},
        TypingCase{"a surrogate pair is never split", "abcdefghijklmno" + GRIN + "x", 0,
                   joinLines({pair("abcdefghijklmno"), pair(GRIN_UNITS + "x")}), "", 17},
        TypingCase{"a pair ending the text stays in its chunk", "abcdefghijklmn" + GRIN, 0,
                   pair("abcdefghijklmn" + GRIN_UNITS), "", 15},
        TypingCase{"a leading line feed", "\nz", 0, joinLines({RETURN_KEY, pair("z")}), "", 2},
        TypingCase{"character by character, each followed by the delay", "a" + GRIN + "\n", 1000,
                   joinLines({pair("a"),
                              {"pause 250"},
                              pair(GRIN_UNITS),
                              {"pause 250"},
                              RETURN_KEY,
                              {"pause 250"}}),
                   "", 3},
        TypingCase{"a short delay", "ab", 7,
                   joinLines({pair("a"), {"pause 7"}, pair("b"), {"pause 7"}}), "", 2},
        TypingCase{"the shortest delay", "ab", 1,
                   joinLines({pair("a"), {"pause 1"}, pair("b"), {"pause 1"}}), "", 2},
        TypingCase{"a negative delay types in chunks", "ab", -20, pair("ab"), "", 2},
        TypingCase{"empty text", "", 0, {}, "empty"}),
    tests::support::CaseName{});

TEST_F(InputDriverTest, EmptyTextIsRefusedWithItsWord) {
    BackendResult r = driver().typeText("", 0, nullptr);
    EXPECT_EQ(r.reason, "invalid_params");
    EXPECT_EQ(r.data, json({{"ok", false}, {"error", "empty"}}));
}

TEST_F(InputDriverTest, ACancelledTokenStopsTypingAtOnce) {
    for (int64_t delay : {0, 250}) {
        SCOPED_TRACE(delay);
        auto token = std::make_shared<daemon::DaemonCancelToken>();
        // Cancelled once the first character's pair is out: the wait after it ends at once.
        log_->onPost = [token](size_t n) {
            if (n == 2) token->cancel();
        };
        BackendResult r = driver().typeText(delay == 0 ? "ab\ncd" : "abc", delay, token);
        EXPECT_EQ(r.reason, "aborted");
        EXPECT_EQ(r.errorMessage, "aborted");
        EXPECT_EQ(r.data, json({{"ok", false}, {"error", "aborted"}}));
        // Chunked: "ab", then Return, then the check before "cd". Per character: only "a".
        EXPECT_EQ(lines(), delay == 0 ? joinLines({pair("ab"), RETURN_KEY}) : pair("a"));
        log_->lines.clear();
        log_->events.clear();
    }
}

// ---- held keys

struct HoldCase {
    std::string name;
    std::string key;
    int64_t durationMs;
    Lines events;
    std::string message = "";
    int64_t used = 0;
};

class Holding : public InputDriverTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(Holding, PressesHoldsAndReleases) {
    const HoldCase& c = GetParam();
    BackendResult r = driver().holdKey(c.key, c.durationMs, nullptr);
    EXPECT_EQ(messageOf(r), c.message);
    EXPECT_EQ(lines(), c.events);
    if (r.ok) {
        EXPECT_EQ(r.data, json({{"method", "cgevent"}, {"durationMs", c.used}, {"ok", true}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Holding,
    ::testing::Values(HoldCase{"shift for no time",
                               "shift",
                               -5,
                               {"key-down 56 flags 0x20000", "key-up 56 flags 0x20000"},
                               "",
                               0},
                      HoldCase{"the hold is at most five seconds",
                               "a",
                               9000,
                               {"key-down 0 flags 0x0", "pause 5000", "key-up 0 flags 0x0"},
                               "",
                               5000},
                      HoldCase{"the shortest hold",
                               "a",
                               1,
                               {"key-down 0 flags 0x0", "pause 1", "key-up 0 flags 0x0"},
                               "",
                               1},
                      HoldCase{"several keys are held together",
                               "a+b",
                               40,
                               {"key-down 0 flags 0x0", "key-down 11 flags 0x0", "pause 40",
                                "key-up 11 flags 0x0", "key-up 0 flags 0x0"},
                               "",
                               40},
                      HoldCase{"flags are the whole set throughout",
                               "cmd+shift+x",
                               0,
                               {"key-down 55 flags 0x120000", "key-down 56 flags 0x120000",
                                "key-down 7 flags 0x120000", "key-up 7 flags 0x120000",
                                "key-up 56 flags 0x120000", "key-up 55 flags 0x120000"},
                               "",
                               0},
                      HoldCase{
                          "an unknown key presses nothing", "a+nothing", 10, {}, "unsupported-key"},
                      HoldCase{"no pieces", " + ", 10, {}, "unsupported-key"}),
    tests::support::CaseName{});

TEST_F(InputDriverTest, CancellingAHoldReleasesTheKeysAtOnce) {
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    log_->onPost = [token](size_t n) {
        if (n == 2) token->cancel();
    };
    BackendResult r = driver().holdKey("a+b", 5000, token);
    EXPECT_EQ(r.data, json({{"ok", false}, {"error", "aborted"}}));
    EXPECT_EQ(lines(), Lines({"key-down 0 flags 0x0", "key-down 11 flags 0x0",
                              "key-up 11 flags 0x0", "key-up 0 flags 0x0"}));
    log_->lines.clear();
    // Cancelled before the second key: the first is released, the second never pressed.
    auto early = std::make_shared<daemon::DaemonCancelToken>();
    log_->onPost = [early](size_t) { early->cancel(); };
    r = driver().holdKey("a+b", 5000, early);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_EQ(lines(), Lines({"key-down 0 flags 0x0", "key-up 0 flags 0x0"}));
}

// ---- clicks

struct ClickCase {
    std::string name;
    Point pt;
    std::string button;
    int64_t count;
    std::vector<std::string> mods;
    Lines events;
    std::string message = "";
    json data = json::object();
};

class Clicks : public InputDriverTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(Clicks, PostTheClickSequence) {
    const ClickCase& c = GetParam();
    BackendResult r = driver().click(c.pt, c.button, c.count, c.mods);
    EXPECT_EQ(messageOf(r), c.message);
    EXPECT_EQ(lines(), c.events);
    if (r.ok) {
        json expected = c.data;
        expected["method"] = "cgevent";
        expected["ok"] = true;
        EXPECT_EQ(r.data, expected);
    } else {
        EXPECT_EQ(r.reason, "invalid_params");
        EXPECT_EQ(r.data, json({{"ok", false}, {"error", "invalid_params"}}));
    }
}

Lines clicksAt(const std::string& where, int down, int up, int button, int count,
               const std::string& flags = "") {
    Lines out = {"mouse 5 at " + where + " button 0"};
    for (int i = 1; i <= count; ++i) {
        const std::string tail = " button " + std::to_string(button) + " state " +
                                 std::to_string(i) + (flags.empty() ? "" : " flags " + flags);
        out.push_back("mouse " + std::to_string(down) + " at " + where + tail);
        out.push_back("mouse " + std::to_string(up) + " at " + where + tail);
        if (i < count) out.push_back("pause 12");
    }
    return out;
}
json clickData(int clicks, int x, int y) {
    return {{"clicks", clicks}, {"x", x}, {"y", y}};
}
Lines withModifiers(Lines clicks) {
    Lines out(clicks.begin(), clicks.begin() + 1);
    out.push_back("key-down 55 flags 0x100000");
    out.push_back("key-down 56 flags 0x120000");
    out.insert(out.end(), clicks.begin() + 1, clicks.end());
    out.push_back("key-up 56 flags 0x100000");
    out.push_back("key-up 55 flags 0x0");
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Clicks,
    ::testing::Values(ClickCase{"a count above three clicks three times",
                                {10, 20},
                                "left",
                                7,
                                {},
                                clicksAt("10,20", 1, 2, 0, 3),
                                "",
                                clickData(3, 10, 20)},
                      ClickCase{"count zero clicks once",
                                {10, 20},
                                "left",
                                0,
                                {},
                                clicksAt("10,20", 1, 2, 0, 1),
                                "",
                                clickData(1, 10, 20)},
                      ClickCase{"a negative count clicks once",
                                {10, 20},
                                "left",
                                -1,
                                {},
                                clicksAt("10,20", 1, 2, 0, 1),
                                "",
                                clickData(1, 10, 20)},
                      ClickCase{"double clicks twice whatever the count",
                                {10, 20},
                                "double",
                                1,
                                {},
                                clicksAt("10,20", 1, 2, 0, 2),
                                "",
                                clickData(2, 10, 20)},
                      ClickCase{"triple",
                                {10, 20},
                                "Triple",
                                1,
                                {},
                                clicksAt("10,20", 1, 2, 0, 3),
                                "",
                                clickData(3, 10, 20)},
                      ClickCase{"right in capitals",
                                {1, 2},
                                "RIGHT",
                                1,
                                {},
                                clicksAt("1,2", 3, 4, 1, 1),
                                "",
                                clickData(1, 1, 2)},
                      ClickCase{"center is the middle button",
                                {1, 2},
                                "center",
                                2,
                                {},
                                clicksAt("1,2", 25, 26, 2, 2),
                                "",
                                clickData(2, 1, 2)},
                      ClickCase{"points snap halves away from zero",
                                {10.5, -3.5},
                                "left",
                                1,
                                {},
                                clicksAt("11,-4", 1, 2, 0, 1),
                                "",
                                clickData(1, 11, -4)},
                      ClickCase{"one entry naming two modifiers",
                                {5, 5},
                                "left",
                                1,
                                {"cmd+shift"},
                                withModifiers(clicksAt("5,5", 1, 2, 0, 1, "0x120000")),
                                "",
                                clickData(1, 5, 5)},
                      ClickCase{"two entries, one repeated",
                                {5, 5},
                                "left",
                                1,
                                {"Cmd", "shift", "command"},
                                withModifiers(clicksAt("5,5", 1, 2, 0, 1, "0x120000")),
                                "",
                                clickData(1, 5, 5)},
                      ClickCase{"an unknown modifier posts nothing",
                                {5, 5},
                                "left",
                                1,
                                {"cmd", "hyper"},
                                {},
                                "unknown-modifier"},
                      ClickCase{"an unknown button posts nothing",
                                {5, 5},
                                "Sideways",
                                1,
                                {},
                                {},
                                "Unknown mouse button: Sideways"}),
    tests::support::CaseName{});

// ---- moves, drags, presses, scrolls

TEST_F(InputDriverTest, AMoveSnapsAndReportsThePoint) {
    BackendResult r = driver().move({-0.5, 2.49});
    EXPECT_EQ(r.data, json({{"method", "cgevent"}, {"x", -1}, {"y", 2}, {"ok", true}}));
    EXPECT_EQ(lines(), Lines({"mouse 5 at -1,2 button 0"}));
}

TEST_F(InputDriverTest, ADragStepsAlongEverySegment) {
    for (std::string word : {"left", "center", "whatever"}) {
        SCOPED_TRACE(word);
        BackendResult r = driver().drag({{0, 0}, {30, 3}, {30, 9}}, word, nullptr);
        EXPECT_EQ(r.data, json({{"method", "cgevent"}, {"hops", 3}, {"ok", true}}));
        EXPECT_EQ(lines(), Lines({"mouse 5 at 0,0 button 0", "mouse 1 at 0,0 button 0", "pause 8",
                                  "mouse 6 at 10,1 button 0", "pause 5", "mouse 6 at 20,2 button 0",
                                  "pause 5", "mouse 6 at 30,3 button 0", "pause 5",
                                  "mouse 6 at 30,5 button 0", "pause 5", "mouse 6 at 30,7 button 0",
                                  "pause 5", "mouse 6 at 30,9 button 0", "pause 5",
                                  "mouse 2 at 30,9 button 0"}));
        log_->lines.clear();
    }
}

TEST_F(InputDriverTest, OtherButtonsDragWithTheirOwnTypes) {
    driver().drag({{0, 0}, {3, 0}}, "Right", nullptr);
    EXPECT_EQ(lines(),
              Lines({"mouse 5 at 0,0 button 1", "mouse 3 at 0,0 button 1", "pause 8",
                     "mouse 7 at 1,0 button 1", "pause 5", "mouse 7 at 2,0 button 1", "pause 5",
                     "mouse 7 at 3,0 button 1", "pause 5", "mouse 4 at 3,0 button 1"}));
    log_->lines.clear();
    driver().drag({{0, 0}, {3, 0}}, "middle", nullptr);
    EXPECT_EQ(lines().front(), "mouse 5 at 0,0 button 2");
    EXPECT_EQ(lines()[1], "mouse 25 at 0,0 button 2");
    EXPECT_EQ(lines()[3], "mouse 27 at 1,0 button 2");
    EXPECT_EQ(lines().back(), "mouse 26 at 3,0 button 2");
}

TEST_F(InputDriverTest, ACancelledDragReleasesAtItsLastStep) {
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    // Cancelled once the second dragged event is out.
    log_->onPost = [token](size_t n) {
        if (n == 4) token->cancel();
    };
    BackendResult r = driver().drag({{0, 0}, {30, 0}, {60, 0}}, "left", token);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_EQ(r.errorMessage, "Drag aborted");
    EXPECT_EQ(r.data, json({{"ok", false}, {"error", "aborted"}}));
    EXPECT_EQ(lines(), Lines({"mouse 5 at 0,0 button 0", "mouse 1 at 0,0 button 0", "pause 8",
                              "mouse 6 at 10,0 button 0", "pause 5", "mouse 6 at 20,0 button 0",
                              "pause 5", "mouse 2 at 20,0 button 0"}));
}

TEST_F(InputDriverTest, ADragNeedsTwoPoints) {
    BackendResult r = driver().drag({{1, 1}}, "left", nullptr);
    EXPECT_EQ(r.errorMessage, "Drag requires at least 2 points");
    EXPECT_TRUE(lines().empty());
}

TEST_F(InputDriverTest, PressAndReleaseApart) {
    EXPECT_TRUE(driver().mouseDown({4.5, 4}, "center").ok);
    EXPECT_EQ(lines(), Lines({"mouse 5 at 5,4 button 0", "mouse 1 at 5,4 button 0"}));
    log_->lines.clear();
    EXPECT_EQ(driver().mouseUp(Point{7, 8}, "right").data,
              json({{"method", "cgevent"}, {"ok", true}}));
    EXPECT_EQ(lines(), Lines({"mouse 5 at 7,8 button 1", "mouse 4 at 7,8 button 1"}));
    log_->lines.clear();
    // Without a point: where the pointer is, unsnapped, without a move.
    log_->pointer = {3.25, 9.75};
    EXPECT_TRUE(driver().mouseUp(std::nullopt, "middle").ok);
    EXPECT_EQ(lines(), Lines({"mouse 26 at 3.25,9.75 button 2"}));
}

TEST_F(InputDriverTest, ScrollDeltasRoundAndClamp) {
    BackendResult r = driver().scroll({1, 2}, 0.4, -2.5, {"shift"});
    EXPECT_EQ(r.data, json({{"method", "cgevent"}, {"dx", 0.4}, {"dy", -2.5}, {"ok", true}}));
    EXPECT_EQ(lines(), Lines({"mouse 5 at 1,2 button 0", "wheel at 0,0 axes -3,0 flags 0x20000"}));
    log_->lines.clear();
    driver().scroll({0, 0}, -1e12, 3e9, {});
    EXPECT_EQ(lines().back(), "wheel at 0,0 axes 2147483647,-2147483648 flags 0x0");
    log_->lines.clear();
    EXPECT_EQ(driver().scroll({0, 0}, 1, 1, {"fn"}).errorMessage, "unknown-modifier");
    EXPECT_TRUE(lines().empty());
}

// ---- the marker, the source and failures

TEST_F(InputDriverTest, EveryEventCarriesTheMarkerFromAFreshSource) {
    auto d = driver();
    d.click({1, 1}, "left", 2, {"cmd"});
    d.keyChord("cmd+a");
    d.typeText("hi\nyo", 0, nullptr);
    d.scroll({1, 1}, 0, 3, {});
    d.drag({{0, 0}, {1, 1}}, "left", nullptr);
    std::set<uint64_t> sources;
    for (const platform::Event& e : log_->events) {
        EXPECT_EQ(e.fields.at(platform::EVENT_FIELD_SOURCE_USER_DATA), TREL_SYNTH_USER_DATA);
        EXPECT_EQ(e.source, platform::EventSourceState::HIDSystem);
        sources.insert(e.sourceId);
    }
    // One source per call: the Return inside the typing is a chord of its own.
    EXPECT_EQ(sources.size(), 6u);
    for (int64_t data : log_->userData) EXPECT_EQ(data, TREL_SYNTH_USER_DATA);
    EXPECT_EQ(TREL_SYNTH_USER_DATA, 1414677836);
}

TEST_F(InputDriverTest, WithoutASourceNothingIsPosted) {
    log_->sourcesFail = true;
    auto d = driver();
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    for (const BackendResult& r :
         {d.click({1, 1}, "left", 1, {}), d.move({1, 1}), d.drag({{0, 0}, {1, 1}}, "left", token),
          d.mouseDown({1, 1}, "left"), d.mouseUp(std::nullopt, "left"), d.scroll({1, 1}, 0, 1, {}),
          d.keyChord("a"), d.holdKey("a", 0, token), d.typeText("a", 0, token)}) {
        EXPECT_EQ(r.reason, "unavailable");
        EXPECT_EQ(r.errorMessage, "CGEventSource unavailable");
        EXPECT_EQ(r.data, json({{"ok", false}, {"error", "unavailable"}}));
    }
    EXPECT_TRUE(lines().empty());
}

struct FailingCase {
    std::string name;
    uint32_t failingType;
    std::function<BackendResult(CGEventInputDriver&)> call;
    std::string message;
    Lines events;
};

class FailingEvents : public InputDriverTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingEvents, ReportTheEventThatCouldNotBeMade) {
    const FailingCase& c = GetParam();
    log_->failingTypes = {c.failingType};
    auto d = driver();
    BackendResult r = c.call(d);
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, c.message);
    EXPECT_EQ(lines(), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingEvents,
    ::testing::Values(FailingCase{"click up, modifiers still released",
                                  2,
                                  [](CGEventInputDriver& d) {
                                      return d.click({1, 1}, "left", 2, {"cmd"});
                                  },
                                  "Failed to allocate mouse CGEvent",
                                  {"mouse 5 at 1,1 button 0", "key-down 55 flags 0x100000",
                                   "key-up 55 flags 0x0"}},
                      FailingCase{"chord key-up, modifiers still released",
                                  11,
                                  [](CGEventInputDriver& d) { return d.keyChord("cmd+a"); },
                                  "Failed to allocate key CGEvent",
                                  {"key-down 55 flags 0x100000"}},
                      FailingCase{"typing",
                                  10,
                                  [](CGEventInputDriver& d) { return d.typeText("a", 0, nullptr); },
                                  "Failed to allocate unicode CGEvent",
                                  {}},
                      FailingCase{"move",
                                  5,
                                  [](CGEventInputDriver& d) {
                                      return d.move({1, 1});
                                  },
                                  "Failed to allocate mouseMoved CGEvent",
                                  {}},
                      FailingCase{"drag press, no release follows",
                                  1,
                                  [](CGEventInputDriver& d) {
                                      return d.drag({{0, 0}, {3, 3}}, "left", nullptr);
                                  },
                                  "Failed to allocate mouseDown CGEvent",
                                  {"mouse 5 at 0,0 button 0"}},
                      FailingCase{"separate press",
                                  3,
                                  [](CGEventInputDriver& d) {
                                      return d.mouseDown({0, 0}, "right");
                                  },
                                  "Failed to allocate mouseDown CGEvent",
                                  {"mouse 5 at 0,0 button 1"}},
                      FailingCase{"separate release",
                                  2,
                                  [](CGEventInputDriver& d) {
                                      return d.mouseUp(Point{0, 0}, "left");
                                  },
                                  "Failed to allocate mouseUp CGEvent",
                                  {"mouse 5 at 0,0 button 0"}},
                      FailingCase{"wheel",
                                  22,
                                  [](CGEventInputDriver& d) {
                                      return d.scroll({0, 0}, 1, 1, {});
                                  },
                                  "Failed to allocate scrollWheel CGEvent",
                                  {"mouse 5 at 0,0 button 0"}}),
    tests::support::CaseName{});

TEST_F(InputDriverTest, AnEventThatCannotBeMadeIsSkippedWhereNoFailureIsNamed) {
    // Without mouse-moved events a click still clicks, and a drag still drags.
    log_->failingTypes = {5};
    EXPECT_TRUE(driver().click({1, 1}, "left", 1, {}).ok);
    EXPECT_EQ(lines(),
              Lines({"mouse 1 at 1,1 button 0 state 1", "mouse 2 at 1,1 button 0 state 1"}));
    log_->lines.clear();
    log_->failingTypes = {6};
    EXPECT_TRUE(driver().drag({{0, 0}, {3, 0}}, "left", nullptr).ok);
    EXPECT_EQ(lines(), Lines({"mouse 5 at 0,0 button 0", "mouse 1 at 0,0 button 0", "pause 8",
                              "pause 5", "pause 5", "pause 5", "mouse 2 at 3,0 button 0"}));
}

}  // namespace
}  // namespace trel::backends
