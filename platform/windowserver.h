#pragma once
// The window server's window lists. Each call is one exchange with the window server; answers are
// snapshots. Any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ax.h"
#include "platform/image.h"

namespace trel::platform {

// Window-list options, with the platform's values (they combine as bits; 0 lists every window).
enum WindowListOption : uint32_t {
    WINDOW_LIST_ALL = 0,
    WINDOW_LIST_ON_SCREEN_ONLY = 1 << 0,
    WINDOW_LIST_ON_SCREEN_ABOVE_WINDOW = 1 << 1,
    WINDOW_LIST_ON_SCREEN_BELOW_WINDOW = 1 << 2,
    WINDOW_LIST_INCLUDING_WINDOW = 1 << 3,
    WINDOW_LIST_EXCLUDE_DESKTOP_ELEMENTS = 1 << 4,
};

// Window-image options, with the platform's values.
enum WindowImageOption : uint32_t {
    WINDOW_IMAGE_DEFAULT = 0,
    WINDOW_IMAGE_BOUNDS_IGNORE_FRAMING = 1 << 0,
    WINDOW_IMAGE_SHOULD_BE_OPAQUE = 1 << 1,
    WINDOW_IMAGE_ONLY_SHADOWS = 1 << 2,
    WINDOW_IMAGE_BEST_RESOLUTION = 1 << 3,
    WINDOW_IMAGE_NOMINAL_RESOLUTION = 1 << 4,
};

// The null window id: "relative to no window".
inline constexpr uint32_t NULL_WINDOW_ID = 0;

// Keys of a window row, with the platform's texts.
inline constexpr std::string_view WINDOW_NUMBER_KEY = "kCGWindowNumber";               // number
inline constexpr std::string_view WINDOW_OWNER_PID_KEY = "kCGWindowOwnerPID";          // number
inline constexpr std::string_view WINDOW_OWNER_NAME_KEY = "kCGWindowOwnerName";        // string
inline constexpr std::string_view WINDOW_NAME_KEY = "kCGWindowName";                   // string
inline constexpr std::string_view WINDOW_BOUNDS_KEY = "kCGWindowBounds";               // dictionary
inline constexpr std::string_view WINDOW_LAYER_KEY = "kCGWindowLayer";                 // number
inline constexpr std::string_view WINDOW_ALPHA_KEY = "kCGWindowAlpha";                 // number
inline constexpr std::string_view WINDOW_IS_ONSCREEN_KEY = "kCGWindowIsOnscreen";      // Boolean
inline constexpr std::string_view WINDOW_SHARING_STATE_KEY = "kCGWindowSharingState";  // number

class WindowServer {
  public:
    virtual ~WindowServer() = default;
    // The window list (CGWindowListCopyWindowInfo): an array of row dictionaries, front to back.
    // Absent when the window server cannot be asked; callers check the shape of what comes back.
    virtual std::optional<AXValue> copyWindowInfo(uint32_t options, uint32_t relativeToWindow) = 0;
    // An image of the screen's content (CGWindowListCreateImage) for the null rectangle, that is
    // the bounds of the windows chosen by `options` relative to `window`, with `imageOptions`.
    // Absent when nothing can be captured: no such window, none on screen, or no permission to
    // record the screen. Bounded by one capture.
    virtual std::optional<Image> createWindowImage(uint32_t /*options*/, uint32_t /*window*/,
                                                   uint32_t /*imageOptions*/) {
        return std::nullopt;
    }
    // The same for a rectangle of the screen in global points (CGWindowListCreateImage with a
    // rectangle): the composite of the windows chosen by `options`, clipped to it. Absent as above.
    virtual std::optional<Image> createScreenImage(const AXRect& /*rect*/, uint32_t /*options*/,
                                                   uint32_t /*window*/, uint32_t /*imageOptions*/) {
        return std::nullopt;
    }
};

// The platform's dictionary form of a rectangle ({"X","Y","Width","Height"}, numbers), read as
// CGRectMakeWithDictionaryRepresentation does: nothing unless all four are numbers.
inline std::optional<AXRect> rectFromDictionaryRepresentation(const AXValue& value) {
    const AXDictionary* d = value.dictionary();
    if (d == nullptr) return std::nullopt;
    auto number = [d](std::string_view key) -> std::optional<double> {
        auto it = d->find(key);
        if (it == d->end()) return std::nullopt;
        return it->second.number();
    };
    auto x = number("X"), y = number("Y"), w = number("Width"), h = number("Height");
    if (!x || !y || !w || !h) return std::nullopt;
    return AXRect{{*x, *y}, {*w, *h}};
}

}  // namespace trel::platform
