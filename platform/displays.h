#pragma once
// Displays: the display services' lists and per-display facts, and the application framework's
// screen objects. Each call is one exchange with the window server; answers are snapshots that
// may disagree with the next call when displays come and go. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax.h"
#include "platform/image.h"

namespace trel::platform {

// The display services' error codes, with the platform's values.
enum class CGError : int32_t {
    Success = 0,
    Failure = 1000,
    IllegalArgument = 1001,
    InvalidConnection = 1002,
    InvalidContext = 1003,
    CannotComplete = 1004,
    NotImplemented = 1006,
    RangeCheck = 1007,
    TypeCheck = 1008,
    InvalidOperation = 1010,
    NoneAvailable = 1011,
};

inline int32_t code(CGError e) {
    return static_cast<int32_t>(e);
}

// "No display": what the per-display calls answer for an id that names none.
inline constexpr uint32_t NULL_DIRECT_DISPLAY = 0;

// The device-description key of a screen that holds its display id (a number).
inline constexpr std::string_view SCREEN_NUMBER_KEY = "NSScreenNumber";

struct DisplayList {
    CGError error = CGError::Success;
    // The ids returned (at most the number asked for); empty when only the count was asked.
    std::vector<uint32_t> ids;
    // With a maximum of 0: how many displays there are. Otherwise the number of ids returned.
    uint32_t count = 0;
};

// One screen object of the application framework. Frames are in the framework's own space:
// origin at the bottom left of the first screen, y growing upwards.
struct Screen {
    AXRect frame;
    // The frame without the menu bar and the Dock.
    AXRect visibleFrame;
    std::string localizedName;
    double backingScaleFactor = 0;
    AXDictionary deviceDescription;
};

class Displays {
  public:
    virtual ~Displays() = default;

    // The active (drawable) displays, main display first. A maximum of 0 asks for the count only.
    virtual DisplayList getActiveDisplayList(uint32_t maxDisplays) = 0;
    // The online displays: active, mirrored and sleeping ones. A maximum of 0 asks for the count.
    virtual DisplayList getOnlineDisplayList(uint32_t maxDisplays) = 0;
    // The display with the menu bar; NULL_DIRECT_DISPLAY when there is none.
    virtual uint32_t mainDisplayID() = 0;

    // Per-display facts. An id that names no display answers the empty rectangle, false, 0.
    virtual AXRect displayBounds(uint32_t display) = 0;  // global points, top-left origin
    virtual bool displayIsActive(uint32_t display) = 0;
    virtual bool displayIsAsleep(uint32_t display) = 0;
    virtual bool displayIsBuiltin(uint32_t display) = 0;
    // The display this one mirrors; NULL_DIRECT_DISPLAY when it mirrors none.
    virtual uint32_t displayMirrorsDisplay(uint32_t display) = 0;
    virtual uint32_t displayVendorNumber(uint32_t display) = 0;
    virtual uint32_t displayModelNumber(uint32_t display) = 0;
    virtual uint32_t displaySerialNumber(uint32_t display) = 0;
    virtual uint32_t displayUnitNumber(uint32_t display) = 0;
    // The display's UUID in canonical upper-case text; nothing when the system gives none.
    virtual std::optional<std::string> displayUUID(uint32_t display) = 0;

    // The pixel size of the display's current mode (CGDisplayCopyDisplayMode, then its pixel
    // width and height); nothing when the display has no mode.
    virtual std::optional<AXSize> displayModePixelSize(uint32_t /*display*/) {
        return std::nullopt;
    }

    // What the display shows now, all windows included, at its pixel size (CGDisplayCreateImage);
    // nothing when the display cannot be captured (no such display, no screen recording).
    virtual std::optional<BitmapImage> displayCreateImage(uint32_t /*display*/) {
        return std::nullopt;
    }

    // The screen objects, the screen with the menu bar first. Empty when there are none.
    virtual std::vector<Screen> screens() = 0;
};

}  // namespace trel::platform
