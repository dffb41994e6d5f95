#pragma once
// The system's date, time zone and version, as the calendar code asks for them. Each call is one
// exchange with the simulated Mac; without one: the real time, the process's time zone and the
// oldest version the program supports. Never fails. Any thread.

#include <cstdint>
#include <string>

namespace trel::platform {

struct OSVersion {
    int64_t major = 0, minor = 0, patch = 0;
};

class SystemSettings {
  public:
    virtual ~SystemSettings() = default;
    // The current date, seconds since the Unix epoch.
    virtual double currentDate() = 0;
    // The current time zone's identifier ("Europe/Berlin").
    virtual std::string timeZoneIdentifier() = 0;
    virtual OSVersion operatingSystemVersion() = 0;
};

}  // namespace trel::platform
