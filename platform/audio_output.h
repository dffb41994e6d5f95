#pragma once
// The audio hardware's output side, as the output-level code asks for it: properties of 4 bytes
// (a UInt32 or a Float32, as its bits) per element of an audio object, read and written with no
// qualifier (AudioObjectHasProperty, AudioObjectIsPropertySettable, AudioObjectGetPropertyData,
// AudioObjectSetPropertyData). Each call is one exchange; failures are the platform's codes.
// Any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace trel::platform {

inline constexpr uint32_t AUDIO_PROPERTY_DEFAULT_OUTPUT_DEVICE = 0x644F7574;  // 'dOut'
inline constexpr uint32_t AUDIO_PROPERTY_VOLUME_SCALAR = 0x766F6C6D;          // 'volm'
inline constexpr uint32_t AUDIO_PROPERTY_MUTE = 0x6D757465;                   // 'mute'
inline constexpr uint32_t AUDIO_SCOPE_GLOBAL = 0x676C6F62;                    // 'glob'
inline constexpr uint32_t AUDIO_SCOPE_OUTPUT = 0x6F757470;                    // 'outp'
inline constexpr uint32_t AUDIO_ELEMENT_MAIN = 0;

// What is capturing: the system object's process and device lists, and their properties.
inline constexpr uint32_t AUDIO_PROPERTY_PROCESS_OBJECT_LIST = 0x70727323;  // 'prs#'
inline constexpr uint32_t AUDIO_PROPERTY_DEVICES = 0x64657623;              // 'dev#'
inline constexpr uint32_t AUDIO_PROCESS_IS_RUNNING_INPUT = 0x70697269;      // 'piri'
inline constexpr uint32_t AUDIO_PROCESS_PID = 0x70706964;                   // 'ppid'
inline constexpr uint32_t AUDIO_PROCESS_BUNDLE_ID = 0x70626964;             // 'pbid'
inline constexpr uint32_t AUDIO_DEVICE_STREAMS = 0x73746D23;                // 'stm#'
inline constexpr uint32_t AUDIO_DEVICE_RUNNING_SOMEWHERE = 0x676F6E65;      // 'gone'
inline constexpr uint32_t AUDIO_SCOPE_INPUT = 0x696E7074;                   // 'inpt'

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
    // AudioObjectGetPropertyDataSize: the status; `bytes` is set only on success.
    virtual int32_t getPropertyDataSize(uint32_t /*object*/, const AudioPropertyAddress&,
                                        uint32_t& /*bytes*/) {
        return AUDIO_UNKNOWN_PROPERTY_ERROR;
    }
    // A list of audio object ids (the data of 'prs#' or 'dev#'): the status; `ids` is set only on
    // success.
    virtual int32_t getPropertyObjectIds(uint32_t /*object*/, const AudioPropertyAddress&,
                                         std::vector<uint32_t>& /*ids*/) {
        return AUDIO_UNKNOWN_PROPERTY_ERROR;
    }
    // A string property ('pbid') as UTF-8: the status; `text` is set only on success.
    virtual int32_t getPropertyString(uint32_t /*object*/, const AudioPropertyAddress&,
                                      std::string& /*text*/) {
        return AUDIO_UNKNOWN_PROPERTY_ERROR;
    }
};

}  // namespace trel::platform
