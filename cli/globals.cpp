#include "cli/globals.h"

namespace trel::cli {

std::shared_ptr<platform::TimerSource> parentDeathWatchdogTimer;
std::mutex parentDeathWatchdogLock;
std::function<void()> parentDeathCleanup;

std::vector<std::string> args;

}  // namespace trel::cli
