#pragma once
// knock: the built-in motion sensor (a vendor-defined HID device) woken, opened and listened to
// on the main run loop; one line for each double or triple knock. knock --probe only tells
// whether the sensor exists. The sensor's driver is put back on "open-failed", SIGTERM, SIGINT
// and the parent's death, once whichever comes first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::voice {

inline constexpr const char* KNOCK_DEVICE_CLASS = "AppleSPUHIDDevice";
inline constexpr const char* KNOCK_DRIVER_CLASS = "AppleSPUHIDDriver";
inline constexpr int64_t KNOCK_USAGE_PAGE = 0xFF00;
inline constexpr int64_t KNOCK_USAGE = 3;
inline constexpr int32_t KNOCK_REPORT_INTERVAL = 1000;
inline constexpr size_t KNOCK_REPORT_BUFFER = 64;
inline constexpr size_t KNOCK_REPORT_MIN_BYTES = 18;
// Shift, Control, Option, Command and Fn: a held one counts as input now.
inline constexpr uint64_t KNOCK_MODIFIER_MASK = 0x9E0000;
inline constexpr int32_t KNOCK_EXIT_REFUSED = 2;

void runKnock(const std::vector<std::string>& args);

// The matching sensor device entries, held; the caller releases them.
std::vector<uint32_t> knockAccelServices();
// Switches every matching driver on and records it (with its previous report interval).
void knockWakeSensor();
// Puts the recorded report intervals back and releases the drivers; safe from any thread, and
// each driver is restored once however many callers race.
void knockRestoreSensor();
void knockSetInt32(uint32_t entry, const std::string& key, int32_t value);
// The uptime of the user's last input; minus infinity when none is known.
double knockLastInputAt();

// One input report: the ready line at the first long-enough one, then the detector. Main thread.
void knockHandleReport(const uint8_t* report, size_t length);
// The line for a finished pattern of 2 or 3 knocks; none for any other count.
std::optional<nlohmann::json> knockLine(int64_t count, int64_t peakMg,
                                        const std::optional<std::string>& ignored);

}  // namespace trel::voice
