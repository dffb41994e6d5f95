#include "voice/output_level/output_level.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "platform/testing/in_process_mac.h"

namespace trel::voice {
namespace {

using nlohmann::json;

TEST(VolumeArgument, WholeTextAsA32BitFloat) {
    struct Row {
        const char* text;
        std::optional<float> value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Row& r :
         {Row{"0.25", 0.25f}, Row{"1", 1.0f}, Row{"-3", -3.0f}, Row{"+.5", 0.5f}, Row{"1e-1", 0.1f},
          Row{"inf", inf}, Row{"-infinity", -inf}, Row{"1e40", inf}, Row{"0x1p-2", 0.25f},
          Row{"nan", std::nullopt}, Row{"-nan", std::nullopt}, Row{"", std::nullopt},
          Row{" 0.5", std::nullopt}, Row{"0.5 ", std::nullopt}, Row{"0,5", std::nullopt},
          Row{"abc", std::nullopt}, Row{"0.5x", std::nullopt}}) {
        EXPECT_EQ(parseVolumeArgument(r.text), r.value) << r.text;
    }
}

// The functions as the daemon calls them, against an in-process Mac.
class OutputLevelFunctions : public ::testing::Test {
  protected:
    void world(const json& device, const json& defaultOutput = 40) {
        json d = device;
        d["id"] = 40;
        json w = {{"audio", {{"devices", json::array({d})}, {"defaultOutput", defaultOutput}}}};
        // One simulated Mac at a time: the old one hands the services back when it goes.
        mac_.reset();
        auto mac = platform::testing::InProcessMac::fromJSON(w.dump());
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(mac).value();
    }
    std::vector<json> sets() {
        std::vector<json> out;
        for (const json& e : mac_->journal())
            if (e.value("kind", "") == "audio.set") out.push_back(e);
        return out;
    }
    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

TEST_F(OutputLevelFunctions, DefaultDevice) {
    world(json::object());
    EXPECT_EQ(defaultOutputDeviceID(), 40u);
    world(json::object(), 0);
    EXPECT_EQ(defaultOutputDeviceID(), std::nullopt);
    world(json::object(), "unreadable");
    EXPECT_EQ(defaultOutputDeviceID(), std::nullopt);
}

TEST_F(OutputLevelFunctions, VolumeAddressesInOrder) {
    auto a = volumeAddresses();
    ASSERT_EQ(a.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i].selector, platform::AUDIO_PROPERTY_VOLUME_SCALAR);
        EXPECT_EQ(a[i].scope, platform::AUDIO_SCOPE_OUTPUT);
        EXPECT_EQ(a[i].element, i);
    }
}

TEST_F(OutputLevelFunctions, WriteStopsAtTheMainElement) {
    world({{"volume",
            {{"main", {{"value", 0.5}}}, {"1", {{"value", 0.5}}}, {"2", {{"value", 0.5}}}}}});
    EXPECT_TRUE(writeOutputVolume(std::numeric_limits<float>::quiet_NaN()));
    auto s = sets();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["element"], 0);
    EXPECT_EQ(std::bit_cast<float>(s[0]["bits"].get<uint32_t>()), 1.0f);
    EXPECT_EQ(readOutputVolume(), 1.0f);
}

// The scalar stored, bit for bit: a negative zero would read back as "-0.0000".
TEST_F(OutputLevelFunctions, WriteClampsIntoZeroThroughOne) {
    struct Row {
        float value;
        float stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Row& r : {Row{0.25f, 0.25f}, Row{1.7f, 1.0f}, Row{-3.0f, 0.0f}, Row{-0.0f, 0.0f},
                         Row{-1e-40f, 0.0f}, Row{-inf, 0.0f}, Row{inf, 1.0f},
                         Row{std::numeric_limits<float>::quiet_NaN(), 1.0f}}) {
        world({{"volume", {{"main", {{"value", 0.5}}}}}});
        ASSERT_TRUE(writeOutputVolume(r.value)) << r.value;
        auto s = sets();
        ASSERT_EQ(s.size(), 1u) << r.value;
        EXPECT_EQ(s[0]["bits"].get<uint32_t>(), std::bit_cast<uint32_t>(r.stored)) << r.value;
    }
}

TEST_F(OutputLevelFunctions, ChannelsOnly) {
    world({{"volume", {{"1", {{"value", 0.75}}}, {"2", {{"value", 0.25}}}}},
           {"mute", {{"2", {{"value", 7}}}}}});
    EXPECT_EQ(readOutputVolume(), 0.75f);
    EXPECT_TRUE(writeOutputVolume(0.5f));
    EXPECT_EQ(sets().size(), 2u);
    EXPECT_EQ(readOutputMuted(), true);
}

TEST_F(OutputLevelFunctions, NothingSettable) {
    world({{"volume",
            {{"main", {{"value", 0.5}, {"settable", false}}},
             {"1", {{"value", 0.5}, {"set", "fails"}}}}}});
    EXPECT_FALSE(writeOutputVolume(0.5f));
    EXPECT_TRUE(sets().empty());
    EXPECT_EQ(readOutputMuted(), std::nullopt);
}

TEST_F(OutputLevelFunctions, MuteWritesTheMainElementElseBothChannels) {
    struct Row {
        const char* name;
        json mute;
        bool written;
        std::vector<int> elements;
        bool readsMuted;  // the main element is read first, written or not
    };
    const Row rows[] = {
        {"main only", {{"main", {{"value", 0}}}, {"1", {{"value", 0}}}}, true, {0}, true},
        {"channels", {{"1", {{"value", 0}}}, {"2", {{"value", 0}}}}, true, {1, 2}, true},
        {"main refuses",
         {{"main", {{"value", 0}, {"set", "fails"}}}, {"2", {{"value", 0}}}},
         true,
         {2},
         false},
        {"nothing settable", {{"main", {{"value", 0}, {"settable", false}}}}, false, {}, false},
        {"no mute at all", json::object(), false, {}, false},
    };
    for (const Row& r : rows) {
        world({{"mute", r.mute}});
        EXPECT_EQ(writeOutputMuted(true), r.written) << r.name;
        std::vector<int> elements;
        for (const json& e : sets()) {
            elements.push_back(e["element"].get<int>());
            EXPECT_EQ(e["bits"], 1) << r.name;
        }
        EXPECT_EQ(elements, r.elements) << r.name;
        if (r.written) {
            EXPECT_EQ(readOutputMuted(), r.readsMuted) << r.name;
        }
    }
    world({{"mute", {{"main", {{"value", 0}}}}}}, 0);
    EXPECT_FALSE(writeOutputMuted(true));
}

}  // namespace
}  // namespace trel::voice
