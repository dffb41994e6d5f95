#pragma once
// The simulated Mac's audio hardware ("audio" in the world file): input devices with their
// transport type and the sound they pick up (a WAV file or a tone), the default input device, the
// lid's clamshell state, and capture engines that deliver buffers of the default input device as
// world time passes, stamped on a host clock tied to world time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

struct AudioDevice {
    uint32_t id = 0;
    std::optional<uint32_t> transport;  // none: the property cannot be read
    double rate = 48000;
    uint32_t channels = 1;
    bool interleaved = true;
    uint32_t layoutTag = 0;
    // What the device picks up from its engine's start: the WAV's frames (interleaved, then
    // silence), else a tone on every channel, else silence.
    std::shared_ptr<const std::vector<float>> frames;
    double toneHz = 0;
    // One amplitude per channel, the last standing for the channels after it.
    std::vector<double> toneAmplitudes;

    float sample(uint64_t frame, uint32_t channel) const;
};

struct AudioEngineFaults {
    bool voiceProcessing = false;
    int32_t prepareError = 0;
    int32_t startError = 0;
    bool hostTimeValid = true;
};

class AudioWorld {
  public:
    // The world file's form (sim/README.md, "Audio hardware").
    static Result<AudioWorld> parse(const nlohmann::json& j, const std::string& path);
    // Merges the keys present (world.audio); a change of the default input device is a
    // configuration change for every running engine, and so is "configChange": true.
    Result<void> apply(const nlohmann::json& j, const std::string& path);
    // The audio ops of the wire protocol at world time `now`; nothing for other ops.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request,
                                         double now);

  private:
    struct Engine {
        std::optional<uint32_t> device;  // bound by the first format read
        bool bound = false;
        bool running = false;
        double startAt = 0;
        uint32_t frames = 0;
        uint64_t delivered = 0;  // buffers handed out since the start
        int64_t changes = 0;
    };

    const AudioDevice* defaultDevice() const;
    nlohmann::json format(Engine& e);
    nlohmann::json pull(Engine& e, double now);

    std::map<uint32_t, AudioDevice> devices_;
    std::optional<uint32_t> defaultInput_;  // none: cannot be read
    std::optional<bool> clamshell_;         // none: the property is missing
    AudioEngineFaults faults_;
    std::map<int64_t, Engine> engines_;
    int64_t nextEngine_ = 1;
};

}  // namespace trel::sim
