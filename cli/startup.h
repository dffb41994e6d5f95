#pragma once
// Start-up: each owner's initialiser, in start-up order.

#include <string>
#include <vector>

namespace trel::cli {

// Runs the initialisers that do more than store a value, in start-up order: the bulk hierarchy
// function (whatever TREL_AX_HIDE_PRIVATE says), then TREL_AX_HIDE_PRIVATE and the four private
// functions (nothing looked up or opened when hidden), then act::focusRecoveryPath, then args. Main
// thread, before any other thread; uses the installed platform symbols (none installed: nothing
// found). Never fails: what is missing stays empty.
void initModuleGlobals(const std::vector<std::string>& argv);

}  // namespace trel::cli
