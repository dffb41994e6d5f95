#pragma once
// The cameras as the meeting probe asks for them: CoreMediaIO's hardware object, its device list
// and each device's "running somewhere" flag, addressed as audio properties are (selector,
// scope, element). Each call is one exchange; failures are the platform's codes. Any thread.

#include <cstdint>
#include <vector>

#include "platform/audio_output.h"

namespace trel::platform {

inline constexpr uint32_t CMIO_OBJECT_SYSTEM = 1;
inline constexpr uint32_t CMIO_HARDWARE_DEVICES = 0x64657623;          // 'dev#'
inline constexpr uint32_t CMIO_DEVICE_RUNNING_SOMEWHERE = 0x676F6E65;  // 'gone'
inline constexpr int32_t CMIO_NO_ERROR = 0;
inline constexpr int32_t CMIO_UNKNOWN_PROPERTY_ERROR = 0x77686F3F;  // 'who?'

class CameraProperties {
  public:
    virtual ~CameraProperties() = default;
    // CMIOObjectGetPropertyDataSize: the status; `bytes` is set only on success.
    virtual int32_t getPropertyDataSize(uint32_t object, const AudioPropertyAddress& address,
                                        uint32_t& bytes) = 0;
    // The device ids of 'dev#': the status; `ids` is set only on success.
    virtual int32_t getPropertyObjectIds(uint32_t object, const AudioPropertyAddress& address,
                                         std::vector<uint32_t>& ids) = 0;
    // A UInt32 property: the status; `bits` is set only on success.
    virtual int32_t getProperty32(uint32_t object, const AudioPropertyAddress& address,
                                  uint32_t& bits) = 0;
};

}  // namespace trel::platform
