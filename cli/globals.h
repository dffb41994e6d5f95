#pragma once
// What the command frame itself keeps for the whole process: the command line, the long-lived
// subcommands and the parent-death watchdog's state. Each subsystem's own constants, tables and
// state live in a header of that subsystem; the lookup helpers over constant tables are in
// cli/lookup.h. Set on the main thread before any other thread exists, by initModuleGlobals
// (cli/startup.h).

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/lookup.h"
#include "platform/runloop.h"

namespace trel::cli {

// ---- Parent-death watchdog (the three variables below are guarded by the lock) ------------------

extern std::shared_ptr<platform::TimerSource> parentDeathWatchdogTimer;
extern std::mutex parentDeathWatchdogLock;
// Empty when no clean-up is registered.
extern std::function<void()> parentDeathCleanup;

// ---- Command line -------------------------------------------------------------------------------

// The whole argument vector: [0] the program path, [1] the subcommand.
extern std::vector<std::string> args;
// The subcommands that run until stopped; they get the parent-death watchdog.
inline constexpr std::array<std::string_view, 9> longLivedSubcommands{
    "watch",          "eyes",        "watchclicks", "ptt-monitor", "watchbounds",
    "observe-server", "focus-guard", "knock",       "daemon",
};

}  // namespace trel::cli
