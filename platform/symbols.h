#pragma once
// Symbol lookup for the platform's private functions and constants. The simulated Mac decides
// which names exist. Lookups are local after the first call of the process (one exchange).
// Safe from any thread.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"

namespace trel::platform {

// Signatures of the private functions the system may call. Function symbols resolve to pointers
// of these types; constant symbols resolve to `const std::string*` (the constant's text).
struct ProcessSerialNumber {
    uint32_t highLongOfPSN = 0;
    uint32_t lowLongOfPSN = 0;
};
class Event;  // a posted input event (events.h)

using AXGetWindowFn = AXError (*)(const AXElement& element, uint32_t* windowNumber);
using SLEventPostToPidFn = void (*)(int32_t pid, const Event& event);
using SLPSPostEventRecordToFn = int32_t (*)(const ProcessSerialNumber* psn, const uint8_t* bytes);
using GetProcessForPIDFn = int32_t (*)(int32_t pid, ProcessSerialNumber* psn);
// The private bulk hierarchy copy: (root, attribute names, options dictionary or null, out answer).
using AXCopyHierarchyFn = AXError (*)(const AXElement& root, const std::vector<std::string>& names,
                                      const AXValue* options, AXValue* answer);

struct ImageHandle;

class Symbols {
  public:
    virtual ~Symbols() = default;
    // The process's default namespace (dlsym(RTLD_DEFAULT, …)). nullptr when absent.
    virtual const void* lookupDefault(std::string_view name) = 0;
    // Opens a framework image with lazy binding; nullptr when it cannot be opened. Handles live
    // for the life of the process.
    virtual ImageHandle* openImage(std::string_view path) = 0;
    // A name inside an opened image; nullptr when absent.
    virtual const void* lookupIn(ImageHandle* image, std::string_view name) = 0;
};

}  // namespace trel::platform
