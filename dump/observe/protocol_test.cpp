// The observe server's pure parts: versions, line validation, the envelope, the line reader, child
// output failures, element ids, text-recognition records and wait time-outs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dump/observe/child_read.h"
#include "dump/observe/element_observation.h"
#include "dump/observe/observations.h"
#include "dump/observe/ocr_observation.h"
#include "dump/observe/protocol.h"
#include "dump/observe/wait_for_change.h"

namespace trel::dump {
namespace {

using nlohmann::json;

std::string nameOf(std::string text) {
    std::string out;
    for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out.empty() ? "empty" : out;
}

TEST(ObservationVersion, IgnoresVolatileKeysAtEveryDepthAndKeyOrder) {
    json a = json::parse(R"({"b": 1, "a": {"ms": 5, "x": [1, {"elementId": "q"}]}})");
    json b = json::parse(R"({"a": {"x": [1, {}]}, "b": 1})");
    EXPECT_EQ(observationVersion(a), observationVersion(b));
    json c = json::parse(R"({"a": {"x": [1, {"captureMs": 3, "observedAt": 9}]}, "b": 1})");
    EXPECT_EQ(observationVersion(a), observationVersion(c));
    EXPECT_NE(observationVersion(a), observationVersion(json::parse(R"({"b": 2})")));
}

TEST(ObservationVersion, IsLowerCaseHexWithoutLeadingZerosOrInvalid) {
    std::string v = observationVersion(json::parse(R"({"elements": []})"));
    ASSERT_FALSE(v.empty());
    EXPECT_LE(v.size(), 16u);
    EXPECT_NE(v.front(), '0');
    EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(observationVersion(json(std::nan(""))), "invalid");
    EXPECT_EQ(observationVersion(json("\xff")), "invalid");
}

TEST(ObservationVersion, StableValueKeepsArrayOrder) {
    EXPECT_EQ(stableObservationValue(json::parse(R"([{"ms":1,"k":2},3])")),
              json::parse(R"([{"k":2},3])"));
    EXPECT_NE(observationVersion(json::parse("[1,2]")), observationVersion(json::parse("[2,1]")));
}

struct LineCase {
    std::string name;
    std::string line;
    bool valid;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ObservationLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ObservationLineTest, Validates) {
    auto parsed = parseObservationLine(GetParam().line);
    EXPECT_EQ(parsed.has_value(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ObservationLineTest,
    ::testing::Values(LineCase{"null_id", R"({"id": null, "request": {"kind": "windows"}})", true},
                      LineCase{"empty_request", R"({"id": "a", "request": {}})", true},
                      LineCase{"no_id", R"({"request": {"kind": "windows"}})", false},
                      LineCase{"request_not_object", R"({"id": 1, "request": 5})", false},
                      LineCase{"no_request", R"({"id": 1})", false},
                      LineCase{"array", R"([{"id": 1, "request": {}}])", false},
                      LineCase{"empty", "", false}, LineCase{"not_json", "{id: 1}", false},
                      LineCase{"truncated", R"({"id": 1, "request": {"kind": )", false},
                      LineCase{"bad_utf8", "{\"id\": \"\xc3\", \"request\": {}}", false}),
    [](const auto& info) { return info.param.name; });

// A valid request line padded with spaces to exactly `size` bytes.
std::string paddedLine(size_t size) {
    std::string line = R"({"id": 7, "request": {"kind": "windows"}})";
    line.insert(line.size() - 1, size - line.size(), ' ');
    return line;
}

TEST(ObservationLine, TheLimitIsInclusive) {
    EXPECT_TRUE(parseObservationLine(paddedLine(OBSERVE_LINE_MAX)));
    EXPECT_FALSE(parseObservationLine(paddedLine(OBSERVE_LINE_MAX + 1)));
}

// A request whose "id" nests `depth` arrays deep (the whole line one level more).
std::string nestedLine(size_t depth) {
    return R"({"id": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           R"(, "request": {"kind": "windows"}})";
}

TEST(ObservationLine, LinesNestedDeeperThanTheLimitAreDropped) {
    EXPECT_TRUE(parseObservationLine(nestedLine(cli::JSON_NESTING_MAX)));
    EXPECT_FALSE(parseObservationLine(nestedLine(cli::JSON_NESTING_MAX + 1)));
    // Deep enough to run a sanitizer build's stack out, were it parsed and walked.
    EXPECT_FALSE(parseObservationLine(nestedLine(20000)));
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parseObservationLine(R"({"id": ")" + std::string(5000, '[') +
                                     R"(", "request": {"kind": "windows"}})"));
}

TEST(ObservationLine, InvalidReplyHasOnlyStatusAndReason) {
    EXPECT_EQ(invalidLineReply(), json::parse(R"({"id":null,"result":{"status":"unavailable",)"
                                              R"("reason":"invalid-request"}})"));
}

struct EnvelopeCase {
    std::string name;
    json result;
    std::string status;
    bool partial;
    json data;
    json version;
    json reason;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, Normalises) {
    const auto& c = GetParam();
    json reply = observationEnvelope("a", c.result, "ID", 42);
    EXPECT_EQ(reply["id"], "a");
    const json& r = reply["result"];
    EXPECT_EQ(r.size(), 8u);
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["partial"], c.partial);
    EXPECT_EQ(r["data"], c.data);
    EXPECT_EQ(r["version"], c.version);
    EXPECT_EQ(r["reason"], c.reason);
    EXPECT_EQ(r["source"], "trel-ax");
    EXPECT_EQ(r["observationId"], "ID");
    EXPECT_EQ(r["observedAt"], 42);
}

INSTANTIATE_TEST_SUITE_P(
    Results, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"refusal",
                     {{"status", "unavailable"}, {"reason", "invalid-kind"}},
                     "unavailable",
                     true,
                     {{"reason", "invalid-kind"}},
                     nullptr,
                     "invalid-kind"},
        EnvelopeCase{"ok_array",
                     {{"status", "ok"}, {"data", json::array()}, {"version", "1f"}},
                     "ok",
                     false,
                     json::array(),
                     "1f",
                     nullptr},
        EnvelopeCase{"ok_partial_data",
                     {{"status", "ok"}, {"data", {{"partial", true}}}, {"version", "2"}},
                     "ok",
                     true,
                     {{"partial", true}},
                     "2",
                     nullptr},
        EnvelopeCase{"changed",
                     {{"status", "changed"}, {"data", {{"partial", false}}}},
                     "ok",
                     false,
                     {{"partial", false}, {"changed", true}},
                     nullptr,
                     nullptr},
        EnvelopeCase{"unchanged",
                     {{"status", "unchanged"}, {"data", {{"mechanism", "poll"}}}},
                     "ok",
                     false,
                     {{"mechanism", "poll"}, {"changed", false}},
                     nullptr,
                     nullptr},
        EnvelopeCase{"partial_status",
                     {{"status", "partial"}, {"data", {{"truncated", true}}}},
                     "partial",
                     true,
                     {{"truncated", true}},
                     nullptr,
                     nullptr},
        EnvelopeCase{
            "unknown_word", {{"status", "weird"}}, "ok", false, json::object(), nullptr, nullptr},
        EnvelopeCase{"no_status", json::object(), "unavailable", true, json::object(), nullptr,
                     nullptr},
        EnvelopeCase{"reason_over_array",
                     {{"status", "failed"}, {"data", json::array({1})}, {"reason", "x"}},
                     "failed",
                     true,
                     {{"reason", "x"}},
                     nullptr,
                     "x"}),
    [](const auto& info) { return info.param.name; });

TEST(Envelope, ObservationIdsAreFreshUpperCaseUuids) {
    std::string a = newObservationId(), b = newObservationId();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[8], '-');
    EXPECT_EQ(a[14], '4');
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
}

std::vector<std::pair<std::string, bool>> readAll(const std::string& stream, size_t chunk,
                                                  size_t limit = OBSERVE_LINE_MAX) {
    ObservationLineReader reader(limit);
    std::vector<std::pair<std::string, bool>> lines;
    auto on = [&](std::string_view line, bool oversized) {
        lines.emplace_back(std::string(line), oversized);
    };
    for (size_t at = 0; at < stream.size(); at += chunk)
        reader.feed(stream.data() + at, std::min(chunk, stream.size() - at), on);
    reader.finish(on);
    return lines;
}

TEST(LineReader, CutsLinesAcrossReadsAndDropsOversizedOnes) {
    for (size_t chunk : {1u, 3u, 7u, 4096u}) {
        auto lines = readAll("ab\r\n\n" + std::string(12, 'x') + "\nlast", chunk, 10);
        ASSERT_EQ(lines.size(), 4u) << chunk;
        EXPECT_EQ(lines[0], std::make_pair(std::string("ab"), false));
        EXPECT_EQ(lines[1], std::make_pair(std::string(), false));
        EXPECT_EQ(lines[2], std::make_pair(std::string(), true));
        EXPECT_EQ(lines[3], std::make_pair(std::string("last"), false));
    }
}

TEST(LineReader, ALineOfExactlyTheLimitIsKept) {
    auto lines = readAll(std::string(10, 'y') + "\r\n" + std::string(11, 'z') + "\n", 5, 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, std::string(10, 'y'));
    EXPECT_FALSE(lines[0].second);
    EXPECT_TRUE(lines[1].second);
}

struct FailureCase {
    std::string name;
    json output;
    std::optional<std::string> failure;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class NestedReadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NestedReadFailureTest, ReadsTheFailureWord) {
    EXPECT_EQ(nestedReadFailure(GetParam().output), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, NestedReadFailureTest,
    ::testing::Values(FailureCase{"ok_false", {{"ok", false}}, "read-failed"},
                      FailureCase{"ok_true_error", {{"ok", true}, {"error", "x"}}, "x"},
                      FailureCase{"ok_false_error",
                                  {{"ok", false}, {"error", "cgwindowlist-failed"}},
                                  "cgwindowlist-failed"},
                      FailureCase{"error_only", {{"error", "no-text-area"}}, "no-text-area"},
                      FailureCase{"error_not_text", {{"error", 3}}, std::nullopt},
                      FailureCase{"array", json::array(), std::nullopt},
                      FailureCase{"plain", {{"ok", true}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ElementIds, AreAddedByIndexOrPosition) {
    json dump = json::parse(R"({"elements": [{"index": 7}, {"label": "a"}, {"index": 2.5}]})");
    addElementIds(dump, 42, "abc");
    EXPECT_EQ(dump["elements"][0]["elementId"], "42:7:abc");
    EXPECT_EQ(dump["elements"][1]["elementId"], "42:1:abc");
    EXPECT_EQ(dump["elements"][2]["elementId"], "42:2:abc");
}

struct IdCase {
    std::string text;
    std::optional<ElementId> want;
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.text;
}

class ElementIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(ElementIdTest, Parses) {
    auto got = parseElementId(GetParam().text);
    ASSERT_EQ(got.has_value(), GetParam().want.has_value());
    if (!got) return;
    EXPECT_EQ(got->pid, GetParam().want->pid);
    EXPECT_EQ(got->row, GetParam().want->row);
    EXPECT_EQ(got->version, GetParam().want->version);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ElementIdTest,
    ::testing::Values(IdCase{"501:3:ab12", ElementId{501, 3, "ab12"}},
                      IdCase{"::501::3::ab:12", ElementId{501, 3, "ab:12"}},
                      IdCase{"-4:+3:v", ElementId{-4, 3, "v"}}, IdCase{"501:3", std::nullopt},
                      IdCase{"x:3:v", std::nullopt}, IdCase{"501:3.5:v", std::nullopt},
                      IdCase{"4294967296:3:v", std::nullopt}, IdCase{"", std::nullopt},
                      IdCase{" 5:3:v", std::nullopt}),
    [](const auto& info) { return nameOf(info.param.text); });

TEST(OcrRecord, MapsBoxesFromTheBottomLeft) {
    platform::AXRect region{{10, 20}, {200, 100}};
    platform::AXRect line = ocrLineRegion(region, {{0, 0}, {1, 0.5}});
    EXPECT_EQ(line, (platform::AXRect{{10, 70}, {200, 50}}));
}

TEST(OcrRecord, LeavesOutLowConfidenceAndCandidatelessLines) {
    std::vector<platform::TextObservation> seen = {
        {{{"Hello", 0.9}}, {{0, 0.5}, {1, 0.5}}},
        {{{"noise", 0.44}}, {{0, 0}, {1, 0.5}}},
        {{}, {{0, 0}, {1, 1}}},
        {{{"World", 0.45}, {"W0rld", 0.3}}, {{0, 0}, {0.5, 0.5}}},
    };
    json record = ocrRecord({{0, 0}, {100, 40}}, seen);
    EXPECT_EQ(record["status"], "ok");
    EXPECT_EQ(record["text"], "Hello\nWorld");
    ASSERT_EQ(record["lines"].size(), 2u);
    EXPECT_EQ(record["lines"][1]["region"],
              json::parse(R"({"x":0.0,"y":20.0,"width":50.0,"height":20.0})"));
}

TEST(OcrRecord, KeepsAtMostFiveHundredObservations) {
    std::vector<platform::TextObservation> seen(600, {{{"t", 1.0}}, {{0, 0}, {1, 1}}});
    EXPECT_EQ(ocrRecord({{0, 0}, {10, 10}}, seen)["lines"].size(), OCR_MAX_OBSERVATIONS);
}

struct TimeoutCase {
    std::string name;
    json request;
    int64_t ms;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(WaitTimeoutTest, Clamps) {
    EXPECT_EQ(waitTimeoutMs(GetParam().request), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, WaitTimeoutTest,
                         ::testing::Values(TimeoutCase{"below", {{"timeoutMs", 50}}, 100},
                                           TimeoutCase{"above", {{"timeoutMs", 60000}}, 15000},
                                           TimeoutCase{"text", {{"timeoutMs", "3"}}, 5000},
                                           TimeoutCase{"missing", json::object(), 5000},
                                           TimeoutCase{"fraction", {{"timeoutMs", 250.9}}, 250},
                                           TimeoutCase{"negative", {{"timeoutMs", -3}}, 100}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trel::dump
