#pragma once
// Audio hardware as the microphone code asks for it: UInt32 properties of audio objects, a Bool
// property of a registry service, the host clock, and capture engines whose input node delivers
// buffers to a tap. Every call but the tap's delivery is one exchange with the Mac; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/observer_token.h"

namespace trel::platform {

// Audio objects and property selectors, with the platform's values (four-character codes).
inline constexpr uint32_t AUDIO_OBJECT_SYSTEM = 1;
inline constexpr uint32_t AUDIO_PROPERTY_DEFAULT_INPUT_DEVICE = 0x64496E20;  // 'dIn '
inline constexpr uint32_t AUDIO_PROPERTY_TRANSPORT_TYPE = 0x7472616E;        // 'tran'
inline constexpr uint32_t AUDIO_TRANSPORT_BUILT_IN = 0x626C746E;             // 'bltn'
inline constexpr uint32_t AUDIO_TRANSPORT_USB = 0x75736220;                  // 'usb '
inline constexpr uint32_t AUDIO_TRANSPORT_BLUETOOTH = 0x626C7565;            // 'blue'
inline constexpr uint32_t AUDIO_TRANSPORT_BLUETOOTH_LE = 0x626C6561;         // 'blea'
inline constexpr uint32_t AUDIO_TRANSPORT_AGGREGATE = 0x67727570;            // 'grup'
inline constexpr uint32_t AUDIO_TRANSPORT_VIRTUAL = 0x76697274;              // 'virt'

// An input node's output format: 32-bit float samples.
struct AudioFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    bool interleaved = false;
    uint32_t layoutTag = 0;  // 0: no channel layout
};

// A buffer handed to a tap. Interleaved: one plane of frames × channels values; deinterleaved:
// `channels` planes of `frames` values each, one after the other.
struct AudioBuffer {
    uint32_t frames = 0;
    uint32_t channels = 0;
    bool interleaved = false;
    std::vector<float> samples;
};

// When a buffer's first frame was captured, on the host clock.
struct AudioTime {
    bool hostTimeValid = false;
    uint64_t hostTime = 0;
};

using AudioTapBlock = std::function<void(const AudioBuffer&, const AudioTime&)>;

class AudioEngine {
  public:
    virtual ~AudioEngine() = default;
    // The input node's output format for bus 0 (binds the engine to the default input device).
    virtual AudioFormat inputFormat() = 0;
    virtual bool voiceProcessingEnabled() = 0;
    // The tap on input bus 0; the block runs on the engine's audio thread.
    virtual void installTap(uint32_t bufferFrames, AudioTapBlock block) = 0;
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // 0, or the platform's error code.
    virtual int32_t start() = 0;
    virtual void stop() = 0;
    // Gives back what prepare allocated.
    virtual void reset() = 0;
    // The engine's configuration-change notification; the handler runs on the audio thread.
    virtual std::shared_ptr<ObserverToken> observeConfigurationChange(
        std::function<void()> handler) = 0;
};

class Audio {
  public:
    virtual ~Audio() = default;
    // A UInt32 property of an object, global scope, main element; none when absent or failing.
    virtual std::optional<uint32_t> propertyU32(uint32_t object, uint32_t selector) = 0;
    // A Bool property of the registry service with this name; none when either is missing.
    virtual std::optional<bool> registryBool(std::string_view service,
                                             std::string_view property) = 0;
    // The host clock (mach_absolute_time) and its ticks in seconds.
    virtual uint64_t hostTime() = 0;
    virtual double secondsForHostTime(uint64_t ticks) = 0;
    virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
};

}  // namespace trel::platform
