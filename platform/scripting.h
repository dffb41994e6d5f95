#pragma once
// Apple Events: the permission to send them to another application, and the system's script
// tool. Nothing throws. Any thread.

#include <cstdint>
#include <string>

namespace trel::platform {

// The codes the permission probe answers, as the platform numbers them.
inline constexpr int32_t AE_NO_ERR = 0;
inline constexpr int32_t AE_WOULD_REQUIRE_USER_CONSENT = -1744;
inline constexpr int32_t AE_NOT_PERMITTED = -1743;
inline constexpr int32_t AE_PROC_NOT_FOUND = -600;
inline constexpr int32_t AE_DESCRIPTOR_FAILED = -1;

class Scripting {
  public:
    virtual ~Scripting() = default;
    // Whether this program may send Apple Events to the application with `bundleId` (any event
    // class and ID), never asking the user and never starting the target: one of the codes
    // above, or another the system gives. May block for as long as the target takes to answer;
    // callers that have a budget run it on a worker.
    virtual int32_t automationPermissionStatus(const std::string& bundleId) = 0;
    // The program that runs an AppleScript read from its standard input (or given with -e).
    virtual std::string scriptToolPath() { return "/usr/bin/osascript"; }
};

}  // namespace trel::platform
