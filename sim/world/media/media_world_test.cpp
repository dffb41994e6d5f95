#include "sim/world/media/media_world.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/audio.h"
#include "platform/audio_output.h"
#include "platform/cameras.h"
#include "platform/sim/protocol_devices.h"
#include "sim/world/world.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr int64_t UNKNOWN = platform::AUDIO_UNKNOWN_PROPERTY_ERROR;

json ask(const MediaWorld& w, std::string_view op, uint32_t object, uint32_t selector,
         uint32_t scope = platform::AUDIO_SCOPE_GLOBAL) {
    auto a = w.answer(op, {{"object", object}, {"selector", selector}, {"scope", scope}});
    return a ? *a : json("none");
}

TEST(MediaWorld, AnswersForItsProcessesDevicesAndCameras) {
    auto w = MediaWorld::parse(json::parse(R"({"media": {
      "processes": [{"id": 300, "pid": 77, "bundleId": "us.zoom.xos", "input": true},
                    {"id": 301, "pid": "unreadable", "bundleId": "unreadable", "input": "absent"}],
      "devices": [{"id": 80, "inputStreams": 2, "running": "unreadable"}],
      "cameras": [{"id": 90, "running": true}]}})"));
    ASSERT_TRUE(w.ok()) << w.error().message;
    const uint32_t SYS = platform::AUDIO_OBJECT_SYSTEM;
    EXPECT_EQ(ask(*w, proto::OP_AU_IDS, SYS, platform::AUDIO_PROPERTY_PROCESS_OBJECT_LIST),
              json({{"err", 0}, {"v", {300, 301}}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_SIZE, SYS, platform::AUDIO_PROPERTY_DEVICES),
              json({{"err", 0}, {"v", 4}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_GET32, 300, platform::AUDIO_PROCESS_PID),
              json({{"err", 0}, {"v", 77}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_GET32, 301, platform::AUDIO_PROCESS_PID),
              json({{"err", UNKNOWN}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_STRING, 300, platform::AUDIO_PROCESS_BUNDLE_ID),
              json({{"err", 0}, {"v", "us.zoom.xos"}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_STRING, 301, platform::AUDIO_PROCESS_BUNDLE_ID),
              json({{"err", UNKNOWN}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_HAS, 300, platform::AUDIO_PROCESS_IS_RUNNING_INPUT),
              json({{"v", true}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_HAS, 301, platform::AUDIO_PROCESS_IS_RUNNING_INPUT),
              json({{"v", false}}));
    EXPECT_EQ(
        ask(*w, proto::OP_AU_SIZE, 80, platform::AUDIO_DEVICE_STREAMS, platform::AUDIO_SCOPE_INPUT),
        json({{"err", 0}, {"v", 8}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_SIZE, 80, platform::AUDIO_DEVICE_STREAMS),
              json({{"err", 0}, {"v", 0}}));
    EXPECT_EQ(ask(*w, proto::OP_AU_GET32, 80, platform::AUDIO_DEVICE_RUNNING_SOMEWHERE),
              json({{"err", UNKNOWN}}));
    EXPECT_EQ(
        ask(*w, proto::OP_CMIO_IDS, platform::CMIO_OBJECT_SYSTEM, platform::CMIO_HARDWARE_DEVICES),
        json({{"err", 0}, {"v", {90}}}));
    EXPECT_EQ(ask(*w, proto::OP_CMIO_GET32, 90, platform::CMIO_DEVICE_RUNNING_SOMEWHERE),
              json({{"err", 0}, {"v", 1}}));
    // Objects it does not have go on to the audio output's answers.
    EXPECT_EQ(ask(*w, proto::OP_AU_GET32, 73, platform::AUDIO_DEVICE_RUNNING_SOMEWHERE), "none");
    EXPECT_EQ(ask(*w, proto::OP_AU_GET32, 300, 0x766F6C6D), "none");
}

TEST(MediaWorld, WorldFilesWithFaultsNameThePlace) {
    struct Case {
        const char* world;
        const char* mentions;
    };
    const Case cases[] = {
        {R"({"media": {"procs": []}})", "media.procs: unknown key"},
        {R"({"media": {"processes": [{"pid": 3}]}})",
         "media.processes[0].id: expected an object id"},
        {R"({"media": {"processes": [{"id": 1, "input": "yes"}]}})",
         "media.processes[0].input: true, false"},
        {R"({"media": {"devices": [{"id": 1, "inputStreams": -1}]}})",
         "media.devices[0].inputStreams: a count"},
        {R"({"media": {"cameraIds": "fine"}})", "media.cameraIds"},
        {R"({"players": {"com.apple.Music": {"volum": 3}}})",
         "players.com.apple.Music.volum: unknown key"},
        {R"({"players": {"com.apple.Music": {"current": {"duration": true}}}})",
         "players.com.apple.Music.current.duration"},
        {R"({"places": {"search": [{"query": 3}]}})", "places.search[0].query: expected a text"},
        {R"({"places": {"geocoder": [{"text": "x", "placemarks": [{"latitude": 1}]}]}})",
         "places.geocoder[0].placemarks[0].longitude: expected degrees"},
        {R"({"places": {"search": [{"query": "x", "delayMs": -1}]}})", "places.search[0].delayMs"},
    };
    for (const auto& c : cases) {
        auto w = World::loadText(c.world);
        ASSERT_FALSE(w.ok()) << c.world;
        EXPECT_NE(w.error().message.find(c.mentions), std::string::npos)
            << c.world << "\n  -> " << w.error().message;
    }
}

}  // namespace
}  // namespace trel::sim
