// The observe server's "ocr" kind against trel-sim: a rectangle of the simulated screen is
// captured from its windows and read by the world's recognizer (declared reads) or by the real
// engine, and the lines come back in screen points.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/protocol/observe/observe_server_fixture.h"

namespace trel::tests {
namespace {

using nlohmann::json;

const std::string TEXT_IMAGE = std::string(TREL_OBSERVE_OCR_DIR) + "/ocr_quarterly.png";

// One display. The ledger's window 42 declares what it reads: a line spanning x 140…340 and
// y 150…200 on the screen, and a faint line below it. The report's window 43 leaves its image
// (black text on white) to the real engine.
json world() {
    json ledgerWindow = {
        {"id", "ledgerWin"},
        {"role", "AXWindow"},
        {"frame", {100, 100, 400, 200}},
        {"windowNumber", 42},
        {"image",
         {{"file", TEXT_IMAGE},
          {"reads",
           {{{"text", "Revenue 42"}, {"confidence", 0.9}, {"box", {0.1, 0.5, 0.5, 0.25}}},
            {{"text", "faint"}, {"confidence", 0.3}, {"box", {0.1, 0.3, 0.3, 0.1}}}}}}}};
    json reportWindow = {{"id", "reportWin"},
                         {"role", "AXWindow"},
                         {"frame", {600, 400, 240, 60}},
                         {"windowNumber", 43},
                         {"image", {{"file", TEXT_IMAGE}}}};
    return {{"front", 300},
            {"displays", {{{"id", 1}, {"bounds", {0, 0, 1440, 900}}}}},
            {"permissions", {{"screen", true}}},
            {"apps",
             {{{"pid", 300},
               {"bundleId", "com.example.Ledger"},
               {"name", "Ledger"},
               {"children", {ledgerWindow}}},
              {{"pid", 301},
               {"bundleId", "com.example.Report"},
               {"name", "Report"},
               {"children", {reportWindow}}}}}};
}

class ObserveOCR : public ObserveServerFixture {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer(world().dump())); }
    // The result of one "ocr" request over `region`.
    json ocr(const json& region) {
        json j = request("o", {{"kind", "ocr"}, {"region", region}}, 30);
        EXPECT_EQ(j["id"], "o") << j;
        return j["result"];
    }
    static json region(double x, double y, double w, double h) {
        return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    }
};

TEST_F(ObserveOCR, DeclaredLinesComeBackInScreenPoints) {
    json result = ocr(region(120, 140, 300, 100));
    ASSERT_EQ(result["status"], "ok") << result;
    EXPECT_TRUE(result["version"].is_string()) << result;
    const json& data = result["data"];
    EXPECT_EQ(data["status"], "ok");
    // The faint line lies in the region but is below the confidence the server keeps.
    ASSERT_EQ(data["lines"].size(), 1u) << data;
    const json& line = data["lines"][0];
    EXPECT_EQ(line["text"], "Revenue 42");
    EXPECT_NEAR(line["confidence"].get<double>(), 0.9, 1e-9);
    EXPECT_NEAR(line["region"]["x"].get<double>(), 140, 1e-6) << line;
    EXPECT_NEAR(line["region"]["y"].get<double>(), 150, 1e-6) << line;
    EXPECT_NEAR(line["region"]["width"].get<double>(), 200, 1e-6) << line;
    EXPECT_NEAR(line["region"]["height"].get<double>(), 50, 1e-6) << line;
    EXPECT_EQ(data["text"], "Revenue 42");
}

TEST_F(ObserveOCR, TheSameScreenGivesTheSameVersion) {
    json first = ocr(region(120, 140, 300, 100));
    json second = ocr(region(120, 140, 300, 100));
    ASSERT_EQ(first["status"], "ok");
    EXPECT_EQ(first["version"], second["version"]);
}

TEST_F(ObserveOCR, ARegionNoWindowCoversReadsNothing) {
    json result = ocr(region(1000, 700, 100, 50));
    ASSERT_EQ(result["status"], "ok") << result;
    EXPECT_EQ(result["data"]["lines"], json::array());
    EXPECT_EQ(result["data"]["text"], "");
}

TEST_F(ObserveOCR, TheRealEngineReadsAWindowWithoutDeclaredReads) {
    json result = ocr(region(600, 400, 240, 60));
    ASSERT_EQ(result["status"], "ok") << result;
    const std::string text = result["data"]["text"].get<std::string>();
    EXPECT_NE(text.find("Quarterly"), std::string::npos) << result;
    ASSERT_FALSE(result["data"]["lines"].empty());
    // The word sits inside the window, in screen points.
    const json& r = result["data"]["lines"][0]["region"];
    EXPECT_GE(r["x"].get<double>(), 600);
    EXPECT_GE(r["y"].get<double>(), 400);
    EXPECT_LE(r["x"].get<double>() + r["width"].get<double>(), 840 + 1e-6);
    EXPECT_LE(r["y"].get<double>() + r["height"].get<double>(), 460 + 1e-6);
}

struct RefusalCase {
    std::string name;
    json region;
    std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ObserveOCRRefusals : public ObserveOCR, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ObserveOCRRefusals, AnswerUnavailableWithTheReasonInTheRecord) {
    json result = ocr(GetParam().region);
    EXPECT_EQ(result["status"], "unavailable") << result;
    EXPECT_EQ(result["data"], json({{"status", "unavailable"}, {"reason", GetParam().reason}}));
}

INSTANTIATE_TEST_SUITE_P(
    Regions, ObserveOCRRefusals,
    ::testing::Values(RefusalCase{"off_every_display",
                                  {{"x", 5000}, {"y", 5000}, {"width", 100}, {"height", 100}},
                                  "invalid-region"},
                      RefusalCase{"wider_than_the_limit",
                                  {{"x", 0}, {"y", 0}, {"width", 9000}, {"height", 10}},
                                  "invalid-region"},
                      RefusalCase{"empty",
                                  {{"x", 100}, {"y", 100}, {"width", 0}, {"height", 10}},
                                  "invalid-region"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ObserveOCR, WithoutScreenRecordingTheRecordSaysSo) {
    auto revoked = sim_->control().command(
        {{"op", "world.permissions"}, {"permissions", {{"screen", false}}}});
    ASSERT_TRUE(revoked.ok()) << revoked.error().describe();
    json result = ocr(region(120, 140, 300, 100));
    EXPECT_EQ(result["status"], "unavailable") << result;
    EXPECT_EQ(result["data"], json({{"status", "unavailable"}, {"reason", "screen-permission"}}));
}

}  // namespace
}  // namespace trel::tests
