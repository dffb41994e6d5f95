#pragma once
// The audio hardware's output side, as the output-level code asks for it: properties of 4 bytes
// (a UInt32 or a Float32, as its bits) per element of an audio object, read and written with no
// qualifier (AudioObjectHasProperty, AudioObjectIsPropertySettable, AudioObjectGetPropertyData,
// AudioObjectSetPropertyData). Each call is one exchange; failures are the platform's codes.
// Any thread.

#include <cstdint>

namespace trel::platform {

inline constexpr uint32_t AUDIO_PROPERTY_DEFAULT_OUTPUT_DEVICE = 0x644F7574;  // 'dOut'
inline constexpr uint32_t AUDIO_PROPERTY_VOLUME_SCALAR = 0x766F6C6D;          // 'volm'
inline constexpr uint32_t AUDIO_PROPERTY_MUTE = 0x6D757465;                   // 'mute'
inline constexpr uint32_t AUDIO_SCOPE_GLOBAL = 0x676C6F62;                    // 'glob'
inline constexpr uint32_t AUDIO_SCOPE_OUTPUT = 0x6F757470;                    // 'outp'
inline constexpr uint32_t AUDIO_ELEMENT_MAIN = 0;

inline constexpr int32_t AUDIO_NO_ERROR = 0;
inline constexpr int32_t AUDIO_UNKNOWN_PROPERTY_ERROR = 0x77686F3F;  // 'who?'

// Where a property lives on an audio object.
struct AudioPropertyAddress {
    uint32_t selector = 0;
    uint32_t scope = AUDIO_SCOPE_GLOBAL;
    uint32_t element = AUDIO_ELEMENT_MAIN;
};

class AudioProperties {
  public:
    virtual ~AudioProperties() = default;
    virtual bool hasProperty(uint32_t object, const AudioPropertyAddress& address) = 0;
    // The status; `settable` is meaningful only on success.
    virtual int32_t isPropertySettable(uint32_t object, const AudioPropertyAddress& address,
                                       bool& settable) = 0;
    // The status; `bits` is set only on success.
    virtual int32_t getProperty32(uint32_t object, const AudioPropertyAddress& address,
                                  uint32_t& bits) = 0;
    virtual int32_t setProperty32(uint32_t object, const AudioPropertyAddress& address,
                                  uint32_t bits) = 0;
};

}  // namespace trel::platform
