#include "daemon/protocol/request.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trel::daemon {
namespace {

using nlohmann::json;

struct LineCase {
    std::string line;
    std::optional<json> id;  // none: the line is dropped
    int lane;
    json params;
    std::optional<int64_t> timeoutMs;
};

LineCase dropped(std::string line) {
    return {std::move(line), std::nullopt, 0, {}, {}};
}
LineCase taken(std::string line, json id, int lane, json params = json::object(),
               std::optional<int64_t> timeoutMs = {}) {
    return {std::move(line), std::move(id), lane, std::move(params), timeoutMs};
}

std::string nested(int depth) {
    return R"({"id":1,"method":"ax_find","params":{"q":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
}

TEST(ParseRequestLineTest, CasesFromTheWire) {
    const LineCase cases[] = {
        taken(R"({"id":1,"method":"ping"})", json(1), 0),
        dropped(R"({"method":"ping"})"),
        dropped(R"({"id":null,"method":"ping"})"),
        dropped(R"({"id":[1],"method":"ping"})"),
        dropped(R"({"id":{},"method":"ping"})"),
        dropped(R"(not json)"),
        dropped(R"([{"id":1,"method":"ping"}])"),
        dropped(R"("ping")"),
        dropped(R"(7)"),
        dropped(R"({"id":1})"),
        dropped(R"({"id":1,"method":5})"),
        dropped(R"({"id":1,"method":"ping"} x)"),
        taken(R"({"id":"a","method":"ping"})", json("a"), 0),
        taken(R"({"id":2.9,"method":"ping"})", json(2), 0),
        taken(R"({"id":-2.9,"method":"ping"})", json(-2), 0),
        taken(R"({"id":true,"method":"ping"})", json(1), 0),
        dropped(R"({"id":1e300,"method":"ping"})"),
        dropped(R"({"id":18446744073709551615,"method":"ping"})"),
        taken(R"({"id":4,"method":"dump","lane":0})", json(4), 0),
        taken(R"({"id":5,"method":"ping","lane":9})", json(5), 3),
        taken(R"({"id":5,"method":"ping","lane":-1})", json(5), 3),
        taken(R"({"id":5,"method":"ping","lane":"1"})", json(5), 0),
        taken(R"({"id":5,"method":"ping","lane":1.7})", json(5), 1),
        taken(R"({"id":6,"method":"Ping"})", json(6), 3),
        taken(R"({"id":7,"method":"keys","params":[1]})", json(7), 1),
        taken(R"({"id":7,"method":"keys","params":{"combo":"a"}})", json(7), 1, {{"combo", "a"}}),
        taken(R"({"id":8,"method":"keys","timeoutMs":50})", json(8), 1, json::object(), 50),
        taken(R"({"id":8,"method":"keys","timeoutMs":"50"})", json(8), 1),
        taken(R"({"id":8,"method":"keys","timeoutMs":50.9})", json(8), 1, json::object(), 50),
        dropped(nested(600)),
        taken(nested(500), json(1), 3,
              {{"q", json::parse(std::string(500, '[') + std::string(500, ']'))}}),
    };
    for (const auto& c : cases) {
        auto req = parseRequestLine(c.line);
        const std::string label = c.line.substr(0, 80);
        if (!c.id) {
            EXPECT_FALSE(req) << label;
            continue;
        }
        ASSERT_TRUE(req) << label;
        EXPECT_EQ(req->id.toJSON(), *c.id) << label;
        EXPECT_EQ(req->lane, c.lane) << label;
        EXPECT_EQ(req->params, c.params) << label;
        EXPECT_EQ(req->timeoutMs, c.timeoutMs) << label;
    }
}

TEST(InferLaneTest, EveryListedNameHasItsLane) {
    const std::pair<int, std::vector<std::string>> lanes[] = {
        {0,
         {"ping", "cancel", "cancel_queued", "frontapp", "focused", "hittest", "runningapps",
          "audiovol", "audiomute", "frontwindow", "desktopstate", "capabilities", "spans",
          "pbstate", "selection", "displays", "terminaltext", "apptabs", "url"}},
        {1, {"pressat",     "clickat",        "typeat",          "typefocus",    "scrollat",
             "keys",        "mouse_move",     "left_click_drag", "hold_key",     "mouse_down",
             "mouse_up",    "modifier_click", "raise",           "raisewindow",  "closewindow",
             "windowstate", "promptbutton",   "movewindow",      "activate_app", "axaction",
             "axsemantic",  "leavefullscreen"}},
        {2, {"capture_frame", "capture_region", "capture_status", "watch_start", "watch_stop"}},
        {3,
         {"dump", "listwindows", "ocr", "pixelrows", "ax_find", "text_markers", "dialog_file",
          "PING", "", "nothing"}},
    };
    for (const auto& [lane, names] : lanes)
        for (const auto& name : names) EXPECT_EQ(inferLane(name), lane) << name;
}

TEST(RequestValuesTest, IntegersAndNumbersAreReadLeniently) {
    struct Case {
        json value;
        std::optional<int64_t> asInt;
        std::optional<double> asDouble;
    } cases[] = {
        {json(3), 3, 3.0},
        {json(-3.99), -3, -3.99},
        {json(true), 1, 1.0},
        {json(false), 0, 0.0},
        {json("3"), std::nullopt, std::nullopt},
        {json(nullptr), std::nullopt, std::nullopt},
        {json::array({3}), std::nullopt, std::nullopt},
        {json(1e19), std::nullopt, 1e19},
        {json(uint64_t{1} << 63), std::nullopt, 9223372036854775808.0},
        {json(-9223372036854775807LL - 1), -9223372036854775807LL - 1, -9223372036854775808.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intVal(&c.value), c.asInt) << c.value;
        EXPECT_EQ(doubleVal(&c.value), c.asDouble) << c.value;
    }
    EXPECT_FALSE(intVal(nullptr));
    EXPECT_FALSE(doubleVal(nullptr));
}

TEST(RequestValuesTest, TokenKeysJoinClientAndId) {
    EXPECT_EQ(tokenKey(3, RpcId(int64_t{17})), "3:17");
    EXPECT_EQ(tokenKey(3, RpcId(std::string("abc"))), "3:abc");
    EXPECT_EQ(tokenKey(3, RpcId(std::string("17"))), tokenKey(3, RpcId(int64_t{17})));
}

TEST(RequestValuesTest, MillisecondsKeepTwoDecimals) {
    EXPECT_DOUBLE_EQ(roundMs(12.3456), 12.35);
    EXPECT_DOUBLE_EQ(roundMs(0.004), 0);
    EXPECT_DOUBLE_EQ(roundMs(2.5), 2.5);
}

TEST(TrimRequestLineTest, WhiteSpaceOfEveryKindGoesAndBadBytesDropTheLine) {
    struct Case {
        std::string bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {"  {}\r", "{}"},
        {"\t \r", std::nullopt},
        {"", std::nullopt},
        {"\xc2\xa0{}\xe2\x80\xa8", "{}"},            // no-break space, line separator
        {"\xff{}", std::nullopt},                    // not UTF-8
        {"{\"a\":\"\xed\xa0\x80\"}", std::nullopt},  // an encoded surrogate
        {"{\"a\":\"\xc3\xa9\"}", "{\"a\":\"\xc3\xa9\"}"},
    };
    for (const auto& c : cases) {
        auto got = trimRequestLine(c.bytes);
        if (!c.expected) {
            EXPECT_FALSE(got) << c.bytes;
        } else {
            ASSERT_TRUE(got) << c.bytes;
            EXPECT_EQ(std::string(*got), *c.expected);
        }
    }
}

std::vector<std::string> feedAll(LineFramer& framer, const std::vector<std::string>& chunks,
                                 bool* within = nullptr) {
    std::vector<std::string> lines;
    bool ok = true;
    for (const auto& chunk : chunks) {
        ok = framer.feed(chunk.data(), chunk.size(),
                         [&](std::string_view line) { lines.emplace_back(line); });
        if (!ok) break;
    }
    if (within) *within = ok;
    return lines;
}

TEST(LineFramerTest, LinesAreCutAtNewlinesWhateverTheChunks) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        size_t pending;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}, 0},
        {{"a", "b", "c\n"}, {"abc"}, 0},
        {{"a\nb"}, {"a"}, 1},
        {{"a\n", "\n", "b\nc"}, {"a", "", "b"}, 1},
        {{"ab", "\ncd\ne", "f\n"}, {"ab", "cd", "ef"}, 0},
    };
    for (const auto& c : cases) {
        LineFramer framer;
        EXPECT_EQ(feedAll(framer, c.chunks), c.lines);
        EXPECT_EQ(framer.pendingBytes(), c.pending);
    }
}

TEST(LineFramerTest, TheUnterminatedRemainderIsBounded) {
    {
        LineFramer framer;
        bool within = false;
        auto lines = feedAll(framer, {std::string(MAX_PENDING_LINE_BYTES, 'x')}, &within);
        EXPECT_TRUE(within);
        EXPECT_TRUE(lines.empty());
        lines = feedAll(framer, {"\n"}, &within);
        EXPECT_TRUE(within);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), MAX_PENDING_LINE_BYTES);
    }
    {
        LineFramer framer;
        bool within = true;
        feedAll(framer,
                {std::string(READ_CHUNK_BYTES, 'x'),
                 std::string(MAX_PENDING_LINE_BYTES - READ_CHUNK_BYTES + 1, 'x')},
                &within);
        EXPECT_FALSE(within);
    }
}

TEST(RequestCostTest, ValuesAreCountedOutsideStringsOnly) {
    const std::string many(MAX_REQUEST_VALUES, ',');
    struct Case {
        std::string line;
        bool within;
    } cases[] = {
        {"{\"id\":1,\"method\":\"ping\"}", true},
        {many, true},
        {many + ",", false},
        {many.substr(1) + "[", true},
        {many + "{", false},
        {"\"" + many + ",,,\"", true},      // inside a string
        {"\"\\\"" + many + ",,,\"", true},  // an escaped quote keeps the string open
        {"\"\\\\\"" + many + ",", false},   // an escaped backslash does not
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestLineCostWithin(c.line), c.within) << c.line.substr(0, 12);
}

TEST(RepliesTest, ResultsAndErrorsHaveTheirShapes) {
    const RpcId id(int64_t{9});
    EXPECT_EQ(resultReply(id, 0, 1.234, BackendResult::success({{"pong", true}})),
              json::parse(R"({"jsonrpc":"2.0","id":9,"lane":0,"ms":1.23,
                              "result":{"pong":true,"ok":true}})"));
    EXPECT_EQ(resultReply(id, 3, 0, BackendResult{false, {{"ok", false}}, {}, {}}),
              json::parse(R"({"jsonrpc":"2.0","id":9,"lane":3,"ms":0,
                              "error":{"code":-32000,"reason":"unavailable","message":"Failed",
                                       "data":{"ok":false}}})"));
    EXPECT_EQ(
        queueErrorReply(RpcId(std::string("q")), 1, 50.004, "timeout", "Timed out in Lane 1 queue"),
        json::parse(R"({"jsonrpc":"2.0","id":"q","lane":1,"ms":50,
                              "error":{"code":-32000,"reason":"timeout",
                                       "message":"Timed out in Lane 1 queue"}})"));
}

TEST(RepliesTest, TheReplyLineIsTheReplyObjectSerialised) {
    const BackendResult results[] = {
        BackendResult::success({{"url", "https://a/b"}, {"n", 2.5}}),
        BackendResult::failure("aborted", "Cancelled \"now\"", {{"k", {1, 2}}}),
        BackendResult{false, {{"ok", false}}, {}, {}},
    };
    for (const auto& id : {RpcId(int64_t{-4}), RpcId(std::string("q\"x/y"))}) {
        for (const auto& result : results) {
            auto line = resultReplyLine(id, 2, 3.14159, result);
            ASSERT_TRUE(line);
            ASSERT_EQ(line->back(), '\n');
            EXPECT_EQ(json::parse(*line), resultReply(id, 2, 3.14159, result));
        }
    }
    BackendResult bad = BackendResult::success({{"v", std::nan("")}});
    EXPECT_FALSE(resultReplyLine(RpcId(int64_t{1}), 0, 0, bad));
}

// The ping fast path takes only lines the full parse reads as a ping of the same id with no lane,
// and answers them with the very line the full path makes.
struct PingCase {
    const char* line;
    std::optional<int64_t> id;
};

class PlainPingTable : public ::testing::TestWithParam<PingCase> {};

TEST_P(PlainPingTable, TakesOnlyPlainPings) {
    const PingCase& c = GetParam();
    EXPECT_EQ(plainPingId(c.line), c.id) << c.line;
    if (!c.id) return;
    auto parsed = parseRequestLine(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->method, "ping");
    EXPECT_EQ(parsed->lane, LANE_FAST);
    EXPECT_EQ(parsed->id, RpcId(*c.id));
}

const PingCase PING_CASES[] = {
    {R"({"id":1,"method":"ping"})", 1},
    {R"({"method":"ping","id":42})", 42},
    {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", 7},
    {R"({ "id" : -3 , "method" : "ping" })", -3},
    {R"({"id":0,"method":"ping"})", 0},
    {R"({"id":123456789012345678,"method":"ping"})", 123456789012345678},
    {R"({"id":1234567890123456789,"method":"ping"})", std::nullopt},
    {R"({"id":-0,"method":"ping"})", std::nullopt},
    {R"({"id":01,"method":"ping"})", std::nullopt},
    {R"({"id":1.5,"method":"ping"})", std::nullopt},
    {R"({"id":1e2,"method":"ping"})", std::nullopt},
    {R"({"id":"a","method":"ping"})", std::nullopt},
    {R"({"id":1,"method":"ping","lane":3})", std::nullopt},
    {R"({"id":1,"method":"ping","method":"spans"})", std::nullopt},
    {R"({"id":1,"id":2,"method":"ping"})", std::nullopt},
    {R"({"id":1,"method":"pingx"})", std::nullopt},
    {R"({"id":1,"method":"p\u0069ng"})", std::nullopt},
    {R"({"id":1,"method":"ping"} x)", std::nullopt},
    {R"({"id":1,"method":"ping",})", std::nullopt},
    {R"({"id":1})", std::nullopt},
    {R"({"method":"ping"})", std::nullopt},
    {R"({"id":1,"method":"ping","jsonrpc":"1.0"})", std::nullopt},
    {R"([{"id":1,"method":"ping"}])", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Lines, PlainPingTable, ::testing::ValuesIn(PING_CASES));

TEST(PingReplyTest, TheSameLineAsTheFullPath) {
    for (double ms : {0.0, 0.004, 0.016, 1.25, 12.5}) {
        for (int64_t id : {int64_t{0}, int64_t{-9}, int64_t{77}}) {
            const auto full = resultReplyLine(
                RpcId(id), LANE_FAST, ms,
                BackendResult::success({{"pong", true}, {"pid", 4321}, {"uptimeMs", 98765}}));
            ASSERT_TRUE(full);
            EXPECT_EQ(pingReplyLine(id, ms, 4321, 98765), *full) << ms << " " << id;
        }
    }
}

}  // namespace
}  // namespace trel::daemon
