#include "perception/pixelrows/levels.h"

#include <gtest/gtest.h>

#include "platform/testing/in_process_mac.h"

namespace trel::perception {
namespace {

using platform::RecognitionLevel;

TEST(PixelRowsLevelChooser, OnlyExactFixedModesStayFixed) {
    EXPECT_EQ(PixelRowsLevelChooser("Fast", false, false).mode, "auto");
    EXPECT_EQ(PixelRowsLevelChooser("", false, false).mode, "auto");
    EXPECT_EQ(PixelRowsLevelChooser("fast", false, false).mode, "fast");
    EXPECT_EQ(PixelRowsLevelChooser("accurate", false, false).mode, "accurate");
}

TEST(PixelRowsLevelChooser, AutoTurnsAccurateAfterAWarmUpButNeverOnAVirtualMachine) {
    PixelRowsLevelChooser c("auto", false, false);
    EXPECT_FALSE(c.accurate());
    EXPECT_TRUE(c.wantsWarmup());
    c.noteWarmup(true);
    EXPECT_TRUE(c.accurate());
    EXPECT_FALSE(c.wantsWarmup());

    PixelRowsLevelChooser vm("auto", true, false);
    EXPECT_FALSE(vm.wantsWarmup());
    vm.noteWarmup(true);
    EXPECT_FALSE(vm.accurate());

    PixelRowsLevelChooser failed("auto", false, false);
    failed.noteWarmup(false);
    EXPECT_TRUE(failed.demoted);
    EXPECT_FALSE(failed.wantsWarmup());
}

TEST(PixelRowsLevelChooser, TwoSlowAccurateReadingsInARowDemote) {
    PixelRowsLevelChooser c("auto", false, true);
    for (double ms : {400.0, 300.0, 400.0}) c.note(true, ms);
    EXPECT_TRUE(c.accurate());
    c.note(true, 350);  // not slow: the streak starts again
    c.note(true, 400);
    EXPECT_TRUE(c.accurate());
    c.note(true, 400);
    EXPECT_FALSE(c.accurate());
    EXPECT_TRUE(c.demoted);
}

TEST(PixelRowsLevelChooser, FailuresDemoteAutoOnlyForTheAccurateLevel) {
    PixelRowsLevelChooser c("auto", false, true);
    c.noteFailure(false);
    EXPECT_TRUE(c.accurate());
    c.noteFailure(true);
    EXPECT_FALSE(c.accurate());

    PixelRowsLevelChooser fixed("accurate", false, false);
    for (int i = 0; i < 5; ++i) {
        fixed.note(true, 1000);
        fixed.noteFailure(true);
    }
    fixed.noteWarmup(false);
    EXPECT_TRUE(fixed.accurate());
    EXPECT_FALSE(fixed.demoted);
}

TEST(PixelRowsWarmLevels, FollowTheModeAndTheMachine) {
    EXPECT_EQ(pixelRowsWarmLevels("auto", false), (std::vector<bool>{false, true}));
    EXPECT_EQ(pixelRowsWarmLevels("whatever", true), (std::vector<bool>{false}));
    EXPECT_EQ(pixelRowsWarmLevels("accurate", true), (std::vector<bool>{true}));
    EXPECT_EQ(pixelRowsWarmLevels("fast", false), (std::vector<bool>{false}));
}

TEST(PixelRowsMatchLanguages, ExactThenBaseLanguageEachOnce) {
    EXPECT_EQ(pixelRowsMatchLanguages({"de-CH", "fr", "en-US"}, {"en-US", "fr-FR", "de-DE"}),
              (std::vector<std::string>{"de-DE", "fr-FR", "en-US"}));
    EXPECT_EQ(pixelRowsMatchLanguages({"EN-us", "en-GB", "ja"}, {"fr-FR", "en-US"}),
              (std::vector<std::string>{"en-US"}));
    EXPECT_EQ(pixelRowsMatchLanguages({"pt-PT"}, {"pt-BR", "pt-PT"}),
              (std::vector<std::string>{"pt-PT"}));
    EXPECT_TRUE(pixelRowsMatchLanguages({"ja"}, {}).empty());
}

class LanguagesWorldTest : public ::testing::Test {
  protected:
    void start(const char* world) {
        PixelRowsLanguages::clearCache();
        mac_.reset();
        auto mac = platform::testing::InProcessMac::fromJSON(world);
        ASSERT_TRUE(mac.ok()) << mac.error().message;
        mac_ = std::move(mac).value();
    }
    void TearDown() override { PixelRowsLanguages::clearCache(); }
    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

TEST_F(LanguagesWorldTest, PreferredLanguagesMatchedAgainstTheLevelsLanguagesOnce) {
    start(R"({"recognizer": {"languages": {"accurate": ["de-DE", "fr-FR", "en-US"],
                                           "fast": ["en-US"]}},
              "locale": {"preferredLanguages": ["de-CH", "fr", "de-AT"]}})");
    EXPECT_EQ(PixelRowsLanguages::forLevel(RecognitionLevel::Accurate),
              (std::vector<std::string>{"de-DE", "fr-FR", "en-US"}));
    EXPECT_EQ(PixelRowsLanguages::forLevel(RecognitionLevel::Fast),
              (std::vector<std::string>{"en-US"}));
    const uint64_t asked = mac_->exchanges();
    EXPECT_EQ(PixelRowsLanguages::forLevel(RecognitionLevel::Accurate),
              (std::vector<std::string>{"de-DE", "fr-FR", "en-US"}));
    EXPECT_EQ(mac_->exchanges(), asked);  // from the cache
}

TEST_F(LanguagesWorldTest, AFailedQueryGivesNoLanguagesAndIsCached) {
    start(
        R"({"recognizer": {"languages": {"error": {"domain": "com.apple.Vision", "code": 12}}}})");
    EXPECT_TRUE(PixelRowsLanguages::forLevel(RecognitionLevel::Fast).empty());
    const uint64_t asked = mac_->exchanges();
    EXPECT_TRUE(PixelRowsLanguages::forLevel(RecognitionLevel::Fast).empty());
    EXPECT_EQ(mac_->exchanges(), asked);
}

TEST_F(LanguagesWorldTest, TheVirtualMachineFlagComesFromTheKernel) {
    start(R"({"sysctl": {"kern.hv_vmm_present": 1}})");
    EXPECT_TRUE(hostIsVirtualMachine());
    start(R"({"sysctl": {"kern.hv_vmm_present": 0}})");
    EXPECT_FALSE(hostIsVirtualMachine());
    start(R"({})");
    EXPECT_FALSE(hostIsVirtualMachine());
}

}  // namespace
}  // namespace trel::perception
