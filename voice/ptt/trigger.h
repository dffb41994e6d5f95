#pragma once
// The key combinations that open a push-to-talk hold. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace trel::voice {

// fnControl first: module state starts at value 0, which is fn-control.
enum class PttTrigger : uint8_t { fnControl = 0, rightCommand = 1, both = 2 };

// The trigger of a raw value ("fn-control", "right-command", "both"); none for any other text.
std::optional<PttTrigger> pttTriggerFromRawValue(std::string_view text);
std::string_view pttTriggerRawValue(PttTrigger trigger);
bool pttWatchesRightCommand(PttTrigger trigger);
bool pttWatchesFnControl(PttTrigger trigger);

}  // namespace trel::voice
