// The eyes line envelope (numbering without gaps across threads, "[]" for a payload that cannot
// be encoded) and the shared dirty set with its overflow union.
#include "perception/eyes/emitter.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>
#include <thread>

namespace trel::perception {
namespace {

using nlohmann::json;

struct Lines {
    std::mutex m;
    std::vector<std::string> lines;
    EyesEmitter::Writer writer() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> lock(m);
            lines.push_back(l);
        };
    }
};

TEST(EyesEmitter, TheEnvelopeNumbersFromOneAndReplacesPayloadKeys) {
    Lines out;
    EyesEmitter e(out.writer());
    e.emit("heartbeat", json::object());
    e.emit("front", {{"kind", "mine"}, {"t", 5}, {"pid", 3}});
    json first = json::parse(out.lines[0]);
    EXPECT_EQ(first["kind"], "heartbeat");
    EXPECT_EQ(first["observationSeq"], 1);
    EXPECT_TRUE(first["t"].is_number_integer());
    EXPECT_TRUE(first["monotonicMs"].is_number_integer());
    EXPECT_EQ(first.size(), 4u);
    json second = json::parse(out.lines[1]);
    EXPECT_EQ(second["kind"], "front");
    EXPECT_EQ(second["observationSeq"], 2);
    EXPECT_NE(second["t"], 5);
    EXPECT_EQ(second["pid"], 3);
}

TEST(EyesEmitter, APayloadThatCannotBeEncodedIsWrittenAsAnEmptyArrayAndUsesItsNumber) {
    Lines out;
    EyesEmitter e(out.writer());
    e.emit("a", json::object());
    e.emit("b", {{"x", std::numeric_limits<double>::infinity()}});
    e.emit("c", {{"text", std::string("\xff\xfe")}});
    e.emit("d", json::object());
    ASSERT_EQ(out.lines.size(), 4u);
    EXPECT_EQ(out.lines[1], "[]");
    EXPECT_EQ(out.lines[2], "[]");
    EXPECT_EQ(json::parse(out.lines[3])["observationSeq"], 4);
}

TEST(EyesEmitter, LinesFromManyThreadsAreNumberedInOrderWithoutGaps) {
    Lines out;
    EyesEmitter e(out.writer());
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) e.emit("input", {{"i", i}});
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(out.lines.size(), 1200u);
    for (size_t i = 0; i < out.lines.size(); ++i)
        ASSERT_EQ(json::parse(out.lines[i])["observationSeq"], i + 1);
}

TEST(EyesRefusal, TheCauseAddsItsDomainAndCodeOnly) {
    EXPECT_EQ(eyesRefusalPayload("stream-stopped", std::nullopt),
              json({{"error", "stream-stopped"}, {"reason", "stream-stopped"}, {"ready", false}}));
    json withCause = eyesRefusalPayload("stream-stopped", EyesCause{"SCStreamErrorDomain", -3821});
    EXPECT_EQ(withCause["domain"], "SCStreamErrorDomain");
    EXPECT_EQ(withCause["code"], -3821);
}

struct RoundCase {
    double v;
    int64_t want;
};
void PrintTo(const RoundCase& c, std::ostream* os) {
    *os << c.v;
}
class EyesRounding : public ::testing::TestWithParam<RoundCase> {};
TEST_P(EyesRounding, HalvesGoAwayFromZero) {
    EXPECT_EQ(eyesRound(GetParam().v), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Rows, EyesRounding,
                         ::testing::Values(RoundCase{0.5, 1}, RoundCase{-0.5, -1},
                                           RoundCase{2.5, 3}, RoundCase{-2.5, -3},
                                           RoundCase{1.49, 1}, RoundCase{-1.51, -2}));

Rect r(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

TEST(EyesShared, NotedRectanglesBecomeIntegralKeysOnce) {
    EyesShared s({});
    s.noteDirty({r(10.2, 20.7, 5.5, 3.0), r(10.2, 20.7, 5.5, 3.0)});
    EXPECT_EQ(s.takeDirty(), (std::vector<Rect>{r(10, 20, 7, 4)}));
    EXPECT_TRUE(s.takeDirty().empty());
}

TEST(EyesShared, BeyondTheCapacityRectanglesWidenOneUnionReturnedLast) {
    EyesShared s({});
    std::vector<Rect> many;
    for (int i = 0; i < 256; ++i) many.push_back(r(i * 10, 0, 1, 1));
    s.noteDirty(many);
    s.noteDirty({r(5000, 5, 10, 10), r(6000, 0, 5, 5)});
    std::vector<Rect> taken = s.takeDirty();
    ASSERT_EQ(taken.size(), 257u);
    EXPECT_EQ(taken.back(), r(5000, 0, 1005, 15));
    EXPECT_TRUE(s.takeDirty().empty());
}

TEST(EyesShared, AFrontPidChangeMarksTheRegionStaleAndGatesTheCaret) {
    EyesShared s({});
    EXPECT_TRUE(s.takeRegionStale());
    EXPECT_FALSE(s.takeRegionStale());
    s.setFrontPid(0);
    EXPECT_FALSE(s.takeRegionStale());
    s.setFrontPid(42);
    EXPECT_TRUE(s.takeRegionStale());
    s.setCaretFocus(EyesCaretFocus{41, r(0, 0, 10, 10)});
    EXPECT_FALSE(s.frontCaretRect());
    s.setCaretFocus(EyesCaretFocus{42, r(0, 0, 10, 10)});
    EXPECT_EQ(s.frontCaretRect(), r(0, 0, 10, 10));
}

}  // namespace
}  // namespace trel::perception
