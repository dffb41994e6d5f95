#include "perception/locate/textbounds.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "perception/image/raster.h"
#include "platform/sim/codec.h"
#include "platform/testing/in_process_mac.h"

namespace trel::perception {
namespace {

using nlohmann::json;

constexpr int32_t PID = 700;

json textArea(const std::string& id, const std::string& value, json frame) {
    return {{"id", id},
            {"role", "AXTextArea"},
            {"frame", std::move(frame)},
            {"attrs", {{"AXValue", value}}},
            {"textLayout", {{"advance", 8}, {"lineHeight", 16}}}};
}

json staticText(const std::string& id, const std::string& value, json frame) {
    return {{"id", id},
            {"role", "AXStaticText"},
            {"frame", std::move(frame)},
            {"attrs", {{"AXValue", value}}}};
}

// The window's content for most rows: a text area that lays out its text, a static text that does
// not, a secure field and a field named as a secret, both holding the same secret.
json content() {
    json secure = textArea("pin", "hunter2", {100, 300, 200, 20});
    secure["subrole"] = "AXSecureTextField";
    json named = textArea("pw", "hunter2", {100, 330, 200, 20});
    named["attrs"]["AXTitle"] = "Password";
    return {textArea("body", "Save the file, then save again", {100, 200, 400, 16}),
            staticText("title", "Quarterly Report", {100, 100, 300, 30}), secure, named};
}

// A white 400 × 200 PNG.
std::string whitePNG() {
    Raster r;
    r.width = 400;
    r.height = 200;
    r.rgba.assign(size_t{400} * 200 * 4, 255);
    return encodePNG(r).value().png;
}

struct Fixture {
    json windowChildren = content();
    json app = json::object();
    json recognizer = json::object();
    bool trusted = true;
    std::string png = whitePNG();
    std::optional<std::string> file;  // the screenshot's bytes when they are not `png`
    json reads = json::array();

    std::unique_ptr<platform::testing::InProcessMac> start(platform::testing::ManualClock& clock) {
        json a = {{"pid", PID},
                  {"name", "Editor"},
                  {"children",
                   {{{"id", "win"},
                     {"role", "AXWindow"},
                     {"frame", {0, 0, 1600, 1000}},
                     {"children", windowChildren}}}},
                  {"focusedWindow", "win"}};
        a.update(app);
        json r = recognizer;
        r["images"] = {{{"png", platform::sim::base64Encode(png)}, {"reads", reads}}};
        json world = {{"apps", {a}},
                      {"front", PID},
                      {"permissions", {{"accessibility", trusted}}},
                      {"recognizer", r}};
        auto mac = platform::testing::InProcessMac::fromJSON(world.dump(), {&clock});
        EXPECT_TRUE(mac.ok()) << mac.error().message;
        return std::move(mac).value();
    }
};

class TextBoundsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ax::axErrorStreak = 0;
        char dir[] = "/tmp/tb-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        imagePath_ = dir_ + "/shot.png";
    }
    void TearDown() override {
        std::remove(imagePath_.c_str());
        ::rmdir(dir_.c_str());
    }

    json ask(Fixture& f, const json& request) {
        std::ofstream(imagePath_, std::ios::binary) << f.file.value_or(f.png);
        ax::axErrorStreak = 0;
        auto mac = f.start(clock_);
        return textBoundsReply(request.dump());
    }

    json withImage(json request) {
        request["imagePath"] = imagePath_;
        request["imageBounds"] = {{"x", 1000}, {"y", 500}, {"w", 200}, {"h", 100}};
        if (!request.contains("region"))
            request["region"] = {{"x", 1000}, {"y", 500}, {"w", 200}, {"h", 100}};
        return request;
    }

    platform::testing::ManualClock clock_;
    std::string dir_, imagePath_;
};

std::vector<std::string> provenances(const json& answer) {
    std::vector<std::string> out;
    for (const json& m : answer["matches"]) out.push_back(m["provenance"]);
    return out;
}

TEST_F(TextBoundsTest, TwoOccurrencesInOneFieldAreAmbiguousWithTheElementsOwnCapitals) {
    Fixture f;
    json answer = ask(f, {{"pid", PID}, {"text", "save"}});
    EXPECT_EQ(answer["status"], "ambiguous") << answer;
    ASSERT_EQ(answer["matches"].size(), 2u);
    EXPECT_EQ(answer["matches"][0],
              json({{"bbox", {{"x", 100.0}, {"y", 200.0}, {"w", 32.0}, {"h", 16.0}}},
                    {"provenance", "ax-range"},
                    {"pid", PID},
                    {"matchedText", "Save"}}));
    EXPECT_EQ(answer["matches"][1]["matchedText"], "save");
    EXPECT_EQ(answer["matches"][1]["bbox"]["x"], 100.0 + 20 * 8);
    EXPECT_EQ(answer["partial"], false);
    EXPECT_TRUE(answer["ms"].is_number_integer());
}

TEST_F(TextBoundsTest, AStaticTextWithoutRangeBoundsMatchesOnlyAsAWhole) {
    Fixture f;
    json whole = ask(f, {{"pid", PID}, {"text", "QUARTERLY report"}});
    EXPECT_EQ(whole["status"], "matched") << whole;
    EXPECT_EQ(whole["matches"][0],
              json({{"bbox", {{"x", 100.0}, {"y", 100.0}, {"w", 300.0}, {"h", 30.0}}},
                    {"provenance", "ax-static"},
                    {"pid", PID},
                    {"matchedText", "Quarterly Report"}}));
    EXPECT_EQ(ask(f, {{"pid", PID}, {"text", "Report"}})["status"], "not_found");
}

TEST_F(TextBoundsTest, AHeadingMatchesAsAWholeAndAnEmptyRangeBoxIsIgnored) {
    Fixture heading;
    json h = staticText("h", "Overview", {20, 30, 200, 24});
    h["role"] = "AXHeading";
    heading.windowChildren = {h};
    json answer = ask(heading, {{"pid", PID}, {"text", "overview"}});
    EXPECT_EQ(answer["status"], "matched") << answer;
    EXPECT_EQ(provenances(answer), std::vector<std::string>{"ax-static"});
    Fixture flat;
    json t = staticText("t", "Save", {20, 30, 200, 24});
    t["params"] = {{"AXBoundsForRange", {{"rect", {20, 30, 0, 24}}}}};
    flat.windowChildren = {t};
    EXPECT_EQ(ask(flat, {{"pid", PID}, {"text", "save"}})["status"], "not_found");
}

TEST_F(TextBoundsTest, TheSameRectangleTwiceCountsOnceAndTheNinthOccurrenceIsDropped) {
    Fixture twice;
    twice.windowChildren = {staticText("a", "Save", {10, 10, 40, 20}),
                            staticText("b", "Save", {10.2, 9.9, 40.3, 20})};
    EXPECT_EQ(ask(twice, {{"pid", PID}, {"text", "save"}})["status"], "matched");
    Fixture nine;
    nine.windowChildren = {textArea("a", "x x x x x", {0, 0, 400, 16}),
                           textArea("b", "x x x x", {0, 100, 400, 16})};
    json answer = ask(nine, {{"pid", PID}, {"text", "X"}});
    EXPECT_EQ(answer["status"], "ambiguous");
    EXPECT_EQ(answer["matches"].size(), 8u);
}

struct RegionRow {
    const char* name;
    double x;
    size_t matches;
};

class TextBoundsRegion : public TextBoundsTest, public ::testing::WithParamInterface<RegionRow> {};

// "Save" lies at x 100 to 132; the region starts at the row's x.
TEST_P(TextBoundsRegion, AMatchCountsWithinOnePointOfTheRegion) {
    Fixture f;
    json answer = ask(f, {{"pid", PID},
                          {"text", "save"},
                          {"region", {{"x", GetParam().x}, {"y", 200}, {"w", 100}, {"h", 16}}}});
    EXPECT_EQ(answer["matches"].size(), GetParam().matches) << answer;
}

INSTANTIATE_TEST_SUITE_P(Rows, TextBoundsRegion,
                         ::testing::Values(RegionRow{"inside", 100, 1},
                                           RegionRow{"halfPointOut", 100.5, 1},
                                           RegionRow{"onePointOut", 101, 1},
                                           RegionRow{"twoPointsOut", 102, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextBoundsTest, SecretFieldsAreNotSearchedAndNothingOfTheirValueComesOut) {
    Fixture f;
    for (const char* needle : {"hunter", "hunter2", "2"}) {
        json answer = ask(f, {{"pid", PID}, {"text", needle}});
        EXPECT_EQ(answer["status"], "not_found") << needle << answer;
        const std::string text = answer.dump();
        EXPECT_EQ(text.find("hunter"), std::string::npos);
        EXPECT_EQ(text.find("330"), std::string::npos) << "the named field's rectangle";
        EXPECT_EQ(text.find("300"), std::string::npos) << "the secure field's rectangle";
    }
}

TEST_F(TextBoundsTest, ImageSearchMapsRecognisedRangesToScreenPoints) {
    Fixture f;
    // "Total due" across the middle of the image; its "Total" is the first five of nine cells.
    f.reads = {{{"text", "Total due"}, {"confidence", 0.9}, {"box", {0.25, 0.5, 0.5, 0.1}}}};
    json answer = ask(f, withImage({{"pid", PID}, {"text", "total"}, {"ax", false}}));
    ASSERT_EQ(answer["status"], "matched") << answer;
    const json& m = answer["matches"][0];
    EXPECT_EQ(m["provenance"], "ocr");
    EXPECT_EQ(m["matchedText"], "Total");
    EXPECT_DOUBLE_EQ(m["bbox"]["x"].get<double>(), 1050);
    EXPECT_DOUBLE_EQ(m["bbox"]["y"].get<double>(), 540);
    EXPECT_NEAR(m["bbox"]["w"].get<double>(), 500.0 / 9, 1e-9);
    EXPECT_NEAR(m["bbox"]["h"].get<double>(), 10, 1e-9);
    EXPECT_EQ(answer["partial"], false);
}

TEST_F(TextBoundsTest, DeclaredPartsOfALineGiveTheBoxesOfTheirRangesOnly) {
    Fixture f;
    f.reads = {{{"text", "Total due"},
                {"box", {0.25, 0.5, 0.5, 0.1}},
                {"ranges", {{{"at", {6, 3}}, {"box", {0.6, 0, 0.4, 1}}}}}}};
    json due = ask(f, withImage({{"pid", PID}, {"text", "DUE"}, {"ax", false}}));
    ASSERT_EQ(due["status"], "matched") << due;
    EXPECT_NEAR(due["matches"][0]["bbox"]["x"].get<double>(), 1110, 1e-9);
    EXPECT_NEAR(due["matches"][0]["bbox"]["w"].get<double>(), 40, 1e-9);
    EXPECT_EQ(due["matches"][0]["matchedText"], "due");
    EXPECT_EQ(ask(f, withImage({{"pid", PID}, {"text", "total"}, {"ax", false}}))["status"],
              "not_found");
}

TEST_F(TextBoundsTest, ACropTenPixelsInMapsItsLeftEdgeFivePointsIn) {
    Fixture f;
    // Starts at pixel 10 of 400: the crop's left edge.
    f.reads = {{{"text", "Go"}, {"box", {0.025, 0.5, 0.1, 0.1}}}};
    json answer =
        ask(f, withImage({{"pid", PID},
                          {"text", "go"},
                          {"ax", false},
                          {"region", {{"x", 1005}, {"y", 500}, {"w", 100}, {"h", 100}}}}));
    ASSERT_EQ(answer["status"], "matched") << answer;
    EXPECT_DOUBLE_EQ(answer["matches"][0]["bbox"]["x"].get<double>(), 1005);
}

TEST_F(TextBoundsTest, ReadingsBelowHalfConfidenceAndTooSmallTextAreSkipped) {
    Fixture f;
    f.reads = {{{"text", "Total"}, {"confidence", 0.49}, {"box", {0.1, 0.5, 0.3, 0.1}}},
               {{"text", "Total"}, {"confidence", 0.9}, {"box", {0.5, 0.5, 0.3, 0.003}}}};
    EXPECT_EQ(ask(f, withImage({{"pid", PID}, {"text", "total"}, {"ax", false}}))["status"],
              "not_found");
}

TEST_F(TextBoundsTest, OnlyTheFirstFiveHundredObservationsAreExamined) {
    for (size_t at : {499, 500}) {
        Fixture f;
        for (size_t i = 0; i <= at; ++i)
            f.reads.push_back({{"text", i == at ? "Total" : "x"},
                               {"box", {0.1, 0.99 - static_cast<double>(i) * 0.0019, 0.3, 0.005}}});
        json answer = ask(f, withImage({{"pid", PID}, {"text", "total"}, {"ax", false}}));
        EXPECT_EQ(answer["status"], at < 500 ? "matched" : "not_found") << at;
    }
}

TEST_F(TextBoundsTest, TextsLongerThanTheCapAreNotSearched) {
    for (int64_t length : {200000, 200001}) {
        Fixture f;
        f.windowChildren = {
            textArea("long", "Save" + std::string(length - 4, 'x'), {0, 0, 400, 16})};
        EXPECT_EQ(ask(f, {{"pid", PID}, {"text", "save"}})["status"],
                  length <= 200000 ? "matched" : "not_found")
            << length;
    }
}

TEST_F(TextBoundsTest, AnAreaOffTheImageOrAnUnreadableImageEndsTheImageSearch) {
    Fixture f;
    f.reads = {{{"text", "Total"}, {"box", {0.1, 0.5, 0.3, 0.1}}}};
    json off = withImage({{"pid", PID},
                          {"text", "total"},
                          {"ax", false},
                          {"region", {{"x", 3000}, {"y", 500}, {"w", 100}, {"h", 100}}}});
    EXPECT_EQ(ask(f, off)["status"], "not_found");
    Fixture broken;
    broken.file = "not an image";
    EXPECT_EQ(ask(broken, withImage({{"pid", PID}, {"text", "total"}, {"ax", false}}))["status"],
              "not_found");
}

json manyGroups(int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"id", "g" + std::to_string(i)}, {"role", "AXGroup"}});
    return out;
}

TEST_F(TextBoundsTest, AWalkCutShortDropsItsMatchesAndARecognitionAnswersAgain) {
    Fixture big;
    big.windowChildren = content();
    for (json& g : manyGroups(1500)) big.windowChildren.push_back(g);
    json answer = ask(big, {{"pid", PID}, {"text", "save"}});
    EXPECT_EQ(answer, json({{"status", "unavailable"},
                            {"matches", json::array()},
                            {"partial", true},
                            {"ms", answer["ms"]}}));
    big.reads = {{{"text", "Save"}, {"box", {0.1, 0.5, 0.3, 0.1}}}};
    json recognized = ask(big, withImage({{"pid", PID}, {"text", "save"}}));
    EXPECT_EQ(recognized["status"], "matched") << recognized;
    EXPECT_EQ(recognized["partial"], false);
    EXPECT_EQ(provenances(recognized), std::vector<std::string>{"ocr"});
}

TEST_F(TextBoundsTest, ASlowApplicationIsCutShortByTheBudget) {
    Fixture slow;
    slow.app = {{"latencyMs", 100}};
    json answer = ask(slow, {{"pid", PID}, {"text", "save"}});
    EXPECT_EQ(answer["status"], "unavailable") << answer;
    EXPECT_EQ(answer["partial"], true);
    EXPECT_LT(answer["ms"].get<int64_t>(), 2000);
}

TEST_F(TextBoundsTest, ErrorsInARowCutTheWalkShort) {
    Fixture failing;
    failing.windowChildren = content();
    for (int i = 0; i < 10; ++i)
        failing.windowChildren.push_back(
            {{"id", "bad" + std::to_string(i)}, {"role", "AXGroup"}, {"fail", -25202}});
    json answer = ask(failing, {{"pid", PID}, {"text", "zzz"}});
    EXPECT_EQ(answer["status"], "unavailable") << answer;
    EXPECT_EQ(answer["partial"], true);
}

TEST_F(TextBoundsTest, AFailingRecognitionMakesTheAnswerPartial) {
    Fixture f;
    f.recognizer = {{"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}}}}};
    json answer = ask(f, withImage({{"pid", PID}, {"text", "total"}, {"ax", false}}));
    EXPECT_EQ(answer["status"], "unavailable") << answer;
    EXPECT_EQ(answer["partial"], true);
}

TEST_F(TextBoundsTest, WithoutTrustOrWithAxOffTheTreeIsNotSearched) {
    Fixture untrusted;
    untrusted.trusted = false;
    json answer = ask(untrusted, {{"pid", PID}, {"text", "save"}});
    EXPECT_EQ(answer["status"], "not_found");
    EXPECT_EQ(answer["partial"], false);
    Fixture off;
    EXPECT_EQ(ask(off, {{"pid", PID}, {"text", "save"}, {"ax", false}})["status"], "not_found");
    EXPECT_EQ(ask(off, {{"pid", PID}, {"text", "save"}, {"ax", 0}})["status"], "ambiguous");
}

std::string padded(const json& request, size_t size) {
    std::string text = request.dump();
    text.resize(size, ' ');
    return text;
}

struct InputRow {
    const char* name;
    std::string bytes;
    bool usable;
};

class TextBoundsInput : public ::testing::TestWithParam<InputRow> {};

TEST_P(TextBoundsInput, UnusableRequestsAreInvalidInput) {
    EXPECT_EQ(textBoundsRequest(GetParam().bytes).has_value(), GetParam().usable);
}

const std::string NEEDLE_512(512, 'a');
// 256 astral characters: 512 UTF-16 units in 1024 bytes.
std::string astral(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xf0\x9f\x98\x80";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TextBoundsInput,
    ::testing::Values(
        InputRow{"exactLimit", padded({{"pid", 1}, {"text", "a"}}, 65536), true},
        InputRow{"oneByteMore", padded({{"pid", 1}, {"text", "a"}}, 65537), false},
        InputRow{"needle512", json({{"pid", 1}, {"text", NEEDLE_512}}).dump(), true},
        InputRow{"needle513", json({{"pid", 1}, {"text", NEEDLE_512 + "a"}}).dump(), false},
        InputRow{"astral512", json({{"pid", 1}, {"text", astral(256)}}).dump(), true},
        InputRow{"astral514", json({{"pid", 1}, {"text", astral(257)}}).dump(), false},
        InputRow{"emptyText", json({{"pid", 1}, {"text", ""}}).dump(), false},
        InputRow{"noText", json({{"pid", 1}}).dump(), false},
        InputRow{"numberText", json({{"pid", 1}, {"text", 5}}).dump(), false},
        InputRow{"pidZero", json({{"pid", 0}, {"text", "a"}}).dump(), false},
        InputRow{"pidNegative", json({{"pid", -4}, {"text", "a"}}).dump(), false},
        InputRow{"pidBeyond32Bits", json({{"pid", 2147483648LL}, {"text", "a"}}).dump(), false},
        InputRow{"pidLargest", json({{"pid", 2147483647}, {"text", "a"}}).dump(), true},
        InputRow{"pidFraction", json({{"pid", 1.5}, {"text", "a"}}).dump(), false},
        InputRow{"pidText", json({{"pid", "1"}, {"text", "a"}}).dump(), false},
        InputRow{"notJSON", "{pid: 1", false}, InputRow{"array", "[1]", false},
        InputRow{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextBoundsReply, AnUnusableRequestGetsTheInvalidInputResult) {
    EXPECT_EQ(
        textBoundsReply("[]"),
        json({{"status", "unavailable"}, {"matches", json::array()}, {"reason", "invalid-input"}}));
}

}  // namespace
}  // namespace trel::perception
