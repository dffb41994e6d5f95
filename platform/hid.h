#pragma once
// The I/O registry and HID devices, as the motion-sensor code asks for them: services matched by
// class, their properties, and devices opened from a service whose input reports arrive on the
// main run loop. Registry entries are numbers the caller holds until it releases them. Each call
// is one exchange with the Mac; any thread unless a method says otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trel::platform {

// The result codes of the I/O calls, with the platform's values.
inline constexpr int32_t IO_RETURN_SUCCESS = 0;
inline constexpr int32_t IO_RETURN_ERROR = static_cast<int32_t>(0xE00002BC);
inline constexpr int32_t IO_RETURN_NOT_PERMITTED = static_cast<int32_t>(0xE00002E2);

// A registry property's value: a number (integral or not), a text, or another kind.
struct RegistryValue {
    enum class Kind { Number, Text, Other } kind = Kind::Other;
    double number = 0;
    bool integral = false;  // the number converts to an integer exactly
    std::string text;
};

// Called with each input report: its bytes (cut to the buffer given) and their length.
using HIDReportCallback = std::function<void(const uint8_t* report, size_t length)>;

class HIDDevice {
  public:
    virtual ~HIDDevice() = default;
    // IOHIDDeviceOpen with no options: IO_RETURN_SUCCESS or the failure.
    virtual int32_t open() = 0;
    // IOHIDDeviceRegisterInputReportCallback with a buffer of `bufferLength` bytes.
    virtual void registerInputReportCallback(size_t bufferLength, HIDReportCallback callback) = 0;
    // Schedules the device on the main run loop: reports are delivered there from now on. Main
    // thread.
    virtual void scheduleWithMainRunLoop() = 0;
};

class Registry {
  public:
    virtual ~Registry() = default;
    // The services of `className` (IOServiceGetMatchingServices on `port`), each held; none when
    // matching fails.
    virtual std::optional<std::vector<uint32_t>> matchingServices(uint32_t port,
                                                                  std::string_view className) = 0;
    // IORegistryEntryCreateCFProperty; none when the entry has no such property.
    virtual std::optional<RegistryValue> property(uint32_t entry, std::string_view key) = 0;
    // IORegistryEntrySetCFProperty with a signed 32-bit number: the I/O result.
    virtual int32_t setInt32Property(uint32_t entry, std::string_view key, int32_t value) = 0;
    // IOObjectRelease.
    virtual void release(uint32_t entry) = 0;
    // IOHIDDeviceCreate for a service; nullptr when it fails.
    virtual std::shared_ptr<HIDDevice> createHIDDevice(uint32_t service) = 0;
};

}  // namespace trel::platform
