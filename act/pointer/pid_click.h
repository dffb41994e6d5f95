#pragma once
// Clicks posted straight to the process that owns the element under a screen point (the private
// post-to-process function): the pointer does not move and the application is not activated; a
// background target's window gets a synthetic focus around the click. Also the click receipt
// (what was under the point), shared with the accessibility backend. Main thread of a
// short-lived process: the waits run the main run loop in short slices.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/events.h"

namespace trel::act {

// Event flag masks of the modifier words, with the platform's values.
inline constexpr uint64_t PID_FLAG_COMMAND = 0x100000;
inline constexpr uint64_t PID_FLAG_SHIFT = 0x20000;
inline constexpr uint64_t PID_FLAG_ALTERNATE = 0x80000;
inline constexpr uint64_t PID_FLAG_CONTROL = 0x40000;

// Integer event fields, with the platform's numbers.
inline constexpr uint32_t MOUSE_FIELD_CLICK_STATE = 1;
inline constexpr uint32_t MOUSE_FIELD_BUTTON_NUMBER = 3;
inline constexpr uint32_t MOUSE_FIELD_WINDOW_UNDER_POINTER = 91;
inline constexpr uint32_t MOUSE_FIELD_WINDOW_THAT_CAN_HANDLE = 92;

inline constexpr double PID_CLICK_SPACING_S = 0.04;
inline constexpr double PID_CLICK_SETTLE_S = 0.3;
inline constexpr double PID_CLICK_POLL_S = 0.03;
inline constexpr int64_t CLICK_RECEIPT_LABEL_MAX = 80;

// The --mods= list: lower-cased, split at "," and "+", empty pieces dropped, each piece one of the
// modifier words. Nothing when a piece is no modifier word. Pure.
std::optional<uint64_t> parseModifierFlags(std::string_view list);

struct ClickKind {
    uint32_t button = 0;
    platform::EventType down = platform::EventType::LeftMouseDown;
    platform::EventType up = platform::EventType::LeftMouseUp;
    int64_t clicks = 1;
};
// "left", "right", "middle", "double", "triple" (exactly); nothing for any other text. Pure.
std::optional<ClickKind> clickKindFor(std::string_view kind);

bool clickReceiptSecure(std::string_view role, const std::optional<std::string>& subrole);
// The first source (title, description, placeholder, caption) with text after its white space is
// collapsed, cut to 80 characters; "" for a secure field or when none has text. Pure.
std::string clickReceiptLabel(const std::optional<std::string>& title,
                              const std::optional<std::string>& description,
                              const std::optional<std::string>& placeholder,
                              const std::optional<std::string>& caption, bool secure);
// {"role","label"} of an element: attribute reads only (counted), none of which fails the receipt.
std::map<std::string, std::string> clickReceiptHit(const platform::AXElement& element);

// The window id posted clicks carry: the element's AXWindow number, else the first on-screen
// layer-0 window of `pid` whose bounds hold the point; 0 when neither gives one.
uint32_t pidClickWindowId(const platform::AXElement& element, int32_t pid, double x, double y);

// Runs the main run loop until `until` (platform clock seconds).
void pidInputRunUntil(double until);

// Prints one JSON object (printJSON) and returns; every refusal is in that object.
void runPidClick(double x, double y, const std::vector<std::string>& flags);

}  // namespace trel::act
