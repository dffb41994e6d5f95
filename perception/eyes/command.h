#pragma once
// `trel-ax eyes`: the long-lived screen-perception stream. Checks the system and the
// permissions, chooses the display, builds the emitter, shared state, accessibility feed, frame
// sink and stream controller, starts them in order and runs the main run loop until the process
// ends (end of stdin, SIGTERM or SIGINT, the parent's death, a refusal or a stopped stream).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trel::perception {

// Exit status of a start-up refusal.
inline constexpr int32_t EYES_EXIT_STARTUP_REFUSED = 3;
// The oldest system the stream runs on: macOS 12.3.
inline constexpr int64_t EYES_MIN_MACOS_MAJOR = 12, EYES_MIN_MACOS_MINOR = 3;

[[noreturn]] void runEyes(const std::vector<std::string>& args);

// The display of the front application's window, else the main display.
uint32_t frontWindowDisplayID();
// The pids of every "--exclude-pid=" (comma-separated, at least 2) and the parent when at least 2.
std::set<pid_t> eyesExcludedPids(const std::vector<std::string>& args, pid_t parent);

// What "--display=" chooses: a display that is never followed, or none (the front window's,
// followed).
std::optional<uint32_t> eyesChosenDisplay(const std::vector<std::string>& args);

}  // namespace trel::perception
