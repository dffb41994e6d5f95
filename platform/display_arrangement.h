#pragma once
// The arrangement of the displays as this process may change it: display-configuration
// transactions, the reconfiguration callbacks, and moving the pointer without an event. Installed
// beside the other services (the display services' own facts stay in platform/displays.h); the
// one in force before any is installed fails every call. Any thread.

#include <cstdint>

#include "platform/ax.h"
#include "platform/displays.h"

namespace trel::platform {

// Change-summary flags of a display-reconfiguration notice, with the platform's values.
inline constexpr uint32_t DISPLAY_BEGIN_CONFIGURATION_FLAG = 1u << 0;
inline constexpr uint32_t DISPLAY_MOVED_FLAG = 1u << 1;
inline constexpr uint32_t DISPLAY_SET_MAIN_FLAG = 1u << 2;
inline constexpr uint32_t DISPLAY_SET_MODE_FLAG = 1u << 3;
inline constexpr uint32_t DISPLAY_ADD_FLAG = 1u << 4;
inline constexpr uint32_t DISPLAY_REMOVE_FLAG = 1u << 5;
inline constexpr uint32_t DISPLAY_ENABLED_FLAG = 1u << 8;
inline constexpr uint32_t DISPLAY_DISABLED_FLAG = 1u << 9;
inline constexpr uint32_t DISPLAY_DESKTOP_SHAPE_CHANGED_FLAG = 1u << 12;

// How a completed display configuration lasts (CGConfigureOption, the platform's values).
enum class ConfigureOption : uint32_t { ForAppOnly = 0, ForSession = 1, Permanently = 2 };

// An open display-configuration transaction (CGDisplayConfigRef); 0 is none.
using DisplayConfigRef = int64_t;

// The display-reconfiguration callback: the display, its change-summary flags and the context
// given when registering. The platform calls it on a thread of its own choosing.
using DisplayReconfigurationCallback = void (*)(uint32_t display, uint32_t flags, void* context);

class DisplayArrangement {
  public:
    virtual ~DisplayArrangement() = default;

    // Begins a transaction (the reference is set on success), sets a display's origin in it,
    // then completes it (the arrangement may place the display elsewhere than asked) or cancels
    // it. A failed step leaves the arrangement as it was.
    virtual CGError beginConfiguration(DisplayConfigRef& config) {
        config = 0;
        return CGError::Failure;
    }
    virtual CGError configureDisplayOrigin(DisplayConfigRef /*config*/, uint32_t /*display*/,
                                           int32_t /*x*/, int32_t /*y*/) {
        return CGError::Failure;
    }
    virtual CGError completeConfiguration(DisplayConfigRef /*config*/, ConfigureOption /*option*/) {
        return CGError::Failure;
    }
    virtual CGError cancelConfiguration(DisplayConfigRef /*config*/) { return CGError::Failure; }

    // Registers a reconfiguration callback with its context, until removed with the same pair.
    // Once removal returns the callback is not running and is not called again.
    virtual CGError registerReconfigurationCallback(DisplayReconfigurationCallback /*callback*/,
                                                    void* /*context*/) {
        return CGError::Failure;
    }
    virtual CGError removeReconfigurationCallback(DisplayReconfigurationCallback /*callback*/,
                                                  void* /*context*/) {
        return CGError::Failure;
    }

    // Moves the pointer to a global point without an event (CGWarpMouseCursorPosition), and ties
    // mouse motion to the pointer again or not (CGAssociateMouseAndMouseCursorPosition).
    virtual CGError warpMouseCursorPosition(AXPoint /*point*/) { return CGError::Failure; }
    virtual CGError associateMouseAndMouseCursorPosition(bool /*connected*/) {
        return CGError::Failure;
    }
};

// The arrangement in force.
DisplayArrangement& displayArrangement();
// Installs one (nullptr: the failing one); returns the previous one, nullptr for the failing one.
// Not thread-safe: install before threads, as the other services.
DisplayArrangement* installDisplayArrangement(DisplayArrangement* arrangement);

}  // namespace trel::platform
