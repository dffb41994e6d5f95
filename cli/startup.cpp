#include "cli/startup.h"

#include "act/focus/focus_recovery_state.h"
#include "ax/private_symbols.h"
#include "cli/globals.h"

namespace trel::cli {

void initModuleGlobals(const std::vector<std::string>& argv) {
    ax::initPrivateSymbols();
    act::initFocusRecovery();
    args = argv;
}

}  // namespace trel::cli
