#include "sim/world/screen/recognizer.h"

#include <gtest/gtest.h>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

std::string pngHeader(uint32_t w, uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
    return b + std::string(5, '\0');
}

const std::string IMAGE = pngHeader(400, 200);

// "Total" across the top right quarter's middle, "Sum" at the bottom left.
json reads() {
    return {{{"text", "Total"}, {"confidence", 0.9}, {"box", {0.5, 0.7, 0.25, 0.1}}},
            {{"text", "Sum"}, {"box", {0.0, 0.0, 0.2, 0.1}}}};
}

class RecognizerWorldTest : public ::testing::Test {
  protected:
    void load(json recognizer, json locale = nullptr) {
        recognizer["images"] = {{{"png", proto::base64Encode(IMAGE)}, {"reads", reads()}}};
        json world = {{"recognizer", recognizer}};
        if (!locale.is_null()) world["locale"] = locale;
        auto w = World::load(world);
        ASSERT_TRUE(w.ok()) << w.error().message;
        sim_ = std::make_unique<Simulator>(std::move(w).value(), time_);
    }
    json ask(json request) { return sim_->handle(request, Peer{4242}); }

    testing::SteppedTimebase time_{100};
    std::unique_ptr<Simulator> sim_;
};

TEST_F(RecognizerWorldTest, ADeclaredImageReadsItsLinesAndAPartReadsTheLinesMappedIntoIt) {
    load(json::object());
    json whole = ask({{"op", proto::OP_OCR_RECOGNIZE}, {"png", proto::base64Encode(IMAGE)}});
    ASSERT_EQ(whole["v"].size(), 2u) << whole;
    // The right half, top half: only "Total" (centre x 0.625, y from the top 0.25) lies in it.
    json part = ask({{"op", proto::OP_OCR_RECOGNIZE},
                     {"png", proto::base64Encode("other bytes")},
                     {"source", proto::base64Encode(IMAGE)},
                     {"sourceRect", {0.5, 0.0, 0.5, 0.5}}});
    ASSERT_EQ(part["v"].size(), 1u) << part;
    EXPECT_EQ(part["v"][0]["text"], "Total");
    EXPECT_EQ(part["v"][0]["confidence"], 0.9);
    const json& box = part["v"][0]["box"];
    EXPECT_DOUBLE_EQ(box[0].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(box[1].get<double>(), 0.4);
    EXPECT_DOUBLE_EQ(box[2].get<double>(), 0.5);
    EXPECT_NEAR(box[3].get<double>(), 0.2, 1e-12);
    // Bytes that are neither declared nor made from a declared image go to the real engine.
    EXPECT_TRUE(ask({{"op", proto::OP_OCR_RECOGNIZE}, {"png", proto::base64Encode("x")}})
                    .contains("engine"));
}

TEST_F(RecognizerWorldTest, FailuresPerLevelDelayAndLanguagesAreAnsweredAsDeclared) {
    load({{"delayMs", 250},
          {"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}}}},
          {"languages", {{"accurate", {"en-US", "de-DE"}}}}},
         {{"preferredLanguages", {"de-CH", "fr"}}});
    json accurate =
        ask({{"op", proto::OP_OCR_RECOGNIZE}, {"png", proto::base64Encode(IMAGE)}, {"level", 0}});
    EXPECT_EQ(accurate["domain"], "com.apple.Vision");
    EXPECT_EQ(accurate["code"], 9);
    EXPECT_EQ(accurate["delayMs"], 250);
    json fast =
        ask({{"op", proto::OP_OCR_RECOGNIZE}, {"png", proto::base64Encode(IMAGE)}, {"level", 1}});
    EXPECT_EQ(fast["v"].size(), 2u);
    EXPECT_EQ(ask({{"op", proto::OP_OCR_LANGUAGES}, {"level", 0}})["v"], json({"en-US", "de-DE"}));
    EXPECT_TRUE(ask({{"op", proto::OP_OCR_LANGUAGES}, {"level", 1}}).contains("engine"));
    EXPECT_EQ(ask({{"op", proto::OP_SYS_PREFERRED_LANGUAGES}})["v"], json({"de-CH", "fr"}));
}

TEST_F(RecognizerWorldTest, ImagesTheWorldDoesNotDeclareTakeTheLevelsDefault) {
    load({{"delayMs", 5},
          {"default",
           {{"accurate",
             {{"delayMs", 400}, {"fail", {{"domain", "com.apple.Vision"}, {"code", 9}}}}},
            {"fast", {{"delayMs", 30}}}}}});
    auto ask = [this](const std::string& png, int level) {
        return this->ask(
            {{"op", proto::OP_OCR_RECOGNIZE}, {"png", proto::base64Encode(png)}, {"level", level}});
    };
    struct Case {
        std::string png;
        int level;
        bool declared;
        bool fails;
        double delayMs;
    };
    const Case cases[] = {
        {"drawn here", 0, false, true, 400},  // the accurate default fails, late
        {"drawn here", 1, false, false, 30},  // the fast one is only late: the real engine reads
        {IMAGE, 0, true, false, 5},           // a declared image keeps its reads and the delay
        {IMAGE, 1, true, false, 5},
    };
    for (const Case& c : cases) {
        json a = ask(c.png, c.level);
        SCOPED_TRACE(a.dump());
        EXPECT_EQ(a.contains("v"), c.declared);
        EXPECT_EQ(a.contains("error"), c.fails);
        EXPECT_EQ(a.contains("engine"), !c.declared && !c.fails);
        if (c.fails) {
            EXPECT_EQ(a["code"], 9);
        }
        EXPECT_EQ(a["delayMs"], c.delayMs);
    }
    // A part of an undeclared image is undeclared too.
    json part = this->ask({{"op", proto::OP_OCR_RECOGNIZE},
                           {"png", proto::base64Encode("crop")},
                           {"level", 0},
                           {"source", proto::base64Encode("drawn here")},
                           {"sourceRect", {0, 0, 0.5, 0.5}}});
    EXPECT_EQ(part["code"], 9) << part;
}

// Every recognition is journaled when asked, whatever it answers; language queries are not.
TEST_F(RecognizerWorldTest, EachRecognitionIsJournaledWithItsLevel) {
    load({{"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}}}}});
    (void)ask({{"op", proto::OP_OCR_RECOGNIZE}, {"png", proto::base64Encode(IMAGE)}, {"level", 0}});
    (void)ask({{"op", proto::OP_OCR_LANGUAGES}, {"level", 1}});
    (void)ask({{"op", proto::OP_OCR_RECOGNIZE}, {"png", proto::base64Encode("x")}, {"level", 1}});
    json entries = ask({{"op", proto::OP_JOURNAL_READ}})["entries"];
    ASSERT_EQ(entries.size(), 2u) << entries;
    EXPECT_EQ(entries[0]["kind"], "recognize");
    EXPECT_EQ(entries[0]["level"], 0);
    EXPECT_EQ(entries[0]["pid"], 4242);
    EXPECT_EQ(entries[1]["kind"], "recognize");
    EXPECT_EQ(entries[1]["level"], 1);
}

TEST_F(RecognizerWorldTest, AFailingLanguageQueryAndTheDefaultLocale) {
    load({{"languages", {{"error", {{"domain", "com.apple.Vision"}, {"code", 12}}}}}});
    json answer = ask({{"op", proto::OP_OCR_LANGUAGES}, {"level", 1}});
    EXPECT_EQ(answer["code"], 12);
    EXPECT_EQ(ask({{"op", proto::OP_SYS_PREFERRED_LANGUAGES}})["v"], json({"en-US"}));
}

TEST(RecognizerWorldParse, MistakesNameTheirPlace) {
    for (const char* text :
         {R"({"recognizer": {"delayMs": -1}})", R"({"recognizer": {"fail": {"slow": {}}}})",
          R"({"recognizer": {"languages": {"fast": "en"}}})", R"({"recognizer": {"x": 1}})",
          R"({"locale": {"preferredLanguages": [1]}})",
          R"({"recognizer": {"default": {"slow": {}}}})",
          R"({"recognizer": {"default": {"fast": {"delayMs": -2}}}})",
          R"({"recognizer": {"default": {"fast": {"fail": 3}}}})",
          R"({"recognizer": {"default": {"fast": {"wait": 3}}}})"}) {
        auto w = World::loadText(text);
        EXPECT_FALSE(w.ok()) << text;
    }
}

}  // namespace
}  // namespace trel::sim
