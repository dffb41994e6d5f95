#pragma once
// The window server's private virtual displays, reached by class name at run time: nothing links
// against them, so a system without them answers "absent" rather than failing to start. Each
// call is one exchange with the window server. Any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/runloop.h"

namespace trel::platform {

// What the descriptor object is given, key by key.
struct VirtualDisplayDescriptor {
    // The serial queue the termination handler runs on, and its label.
    std::shared_ptr<Queue> queue;
    std::string queueLabel;
    std::string name;
    uint32_t maxPixelsWide = 0;
    uint32_t maxPixelsHigh = 0;
    AXSize sizeInMillimeters;
    uint32_t vendorID = 0;
    uint32_t productID = 0;
    uint32_t serialNum = 0;
    // Called on `queue` when the system ends the display.
    std::function<void()> terminationHandler;
};

struct VirtualDisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    double refreshRate = 0;
};

struct VirtualDisplaySettings {
    std::vector<VirtualDisplayMode> modes;
    uint32_t hiDPI = 0;
};

// The live display object. Dropping it releases the display, which then leaves the online list.
class VirtualDisplay {
  public:
    virtual ~VirtualDisplay() = default;
    // "applySettings:": the object's Boolean answer; false when the window server refuses.
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
    // valueForKey:"displayID": a value of any kind; the empty value when the key has none.
    virtual AXValue displayID() = 0;
};

class VirtualDisplays {
  public:
    virtual ~VirtualDisplays() = default;
    // Whether a class of that name resolves at run time.
    virtual bool classExists(std::string_view name) = 0;
    // Whether a resolved class descends from NSObject (false for a class that does not resolve).
    virtual bool classIsNSObject(std::string_view name) = 0;
    // "alloc" then "initWithDescriptor:" on the display class; nullptr when either answers nil.
    virtual std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) = 0;
    // "alloc" then "initWithWidth:height:refreshRate:" on the mode class; nothing for nil.
    virtual std::optional<VirtualDisplayMode> makeMode(uint32_t width, uint32_t height,
                                                       double refreshRate) = 0;
};

}  // namespace trel::platform
