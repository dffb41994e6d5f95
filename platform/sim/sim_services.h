#pragma once
// The sim-backed implementations of the platform services, over one transport. Each platform
// call is one exchange (the symbol table: one exchange per instance, then local). When the
// transport has no simulator behind it, every call answers as a Mac on which nothing runs and
// nothing is granted.

#include <memory>
#include <optional>
#include <string_view>

#include "platform/app_lifecycle.h"
#include "platform/device_services.h"
#include "platform/display_arrangement.h"
#include "platform/services.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

// The answer of the platform's front-application read (get with its application, op 13) read
// straight into the application it names: the pair's element and its record's fields, with no
// dictionary built on the way. `read` is false when the answer has another shape than the
// simulator writes (texts by reference, a pid that is no integer, a value of another kind, ...):
// it is then read as a value, with the same outcome. Otherwise `app` is what the value reading
// gives, none when the answer names no application that runs.
struct FocusedRead {
    bool read = false;
    std::optional<RunningApplication> app;
};
FocusedRead readFocusedAnswer(std::string_view payload);

class SimServices {
  public:
    explicit SimServices(std::shared_ptr<Transport> transport);
    ~SimServices();
    SimServices(const SimServices&) = delete;
    SimServices& operator=(const SimServices&) = delete;

    // The four services; valid while this object lives. The private functions handed out by its
    // symbols reach the simulator through whichever SimServices is installed when they are called.
    Services services();
    // The device services (registry, audio output, system audio), valid while this object lives.
    DeviceServices deviceServices();
    // The display arrangement, installed beside the services (platform/display_arrangement.h).
    DisplayArrangement* displayArrangement();
    // Quitting applications and the screens' wake, installed beside the services too
    // (platform/app_lifecycle.h).
    ApplicationLifecycle* applicationLifecycle();
    Transport& transport();

    struct Impl;  // opaque

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace trel::platform::sim
