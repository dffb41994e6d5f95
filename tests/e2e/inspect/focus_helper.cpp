// A stand-in for the process that acts on a background window, for the focus-recovery tests:
// "note PID WINDOW [PREVIOUS]" gives WINDOW synthetic focus (and, with PREVIOUS, makes it key),
// notes the recovery file as the mutation engine does, prints one JSON line and waits for the end
// of stdin; then it undoes its own changes, as a helper that lives to the end does.
// "recover" replays an abandoned note as the observe server does at start.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "act/focus/focus_recovery.h"
#include "act/focus/synthetic_focus.h"
#include "cli/args.h"
#include "cli/startup.h"
#include "platform/sim/transport.h"

namespace {

using namespace trel;

int note(const std::vector<std::string>& args) {
    auto pid = cli::parseInt32(args.at(2));
    auto window = cli::parseUInt32(args.at(3));
    std::optional<uint32_t> previous;
    if (args.size() > 4) previous = cli::parseUInt32(args[4]);
    if (!pid || !window) return 2;

    bool focused = act::postSyntheticFocus(*pid, *window, true);
    if (focused) act::noteFocusRecovery(*pid, *window, std::nullopt);
    bool key = false;
    if (previous) {
        key = act::postMakeKey(*pid, *window) && act::waitForFocusedWindow(*pid, *window, 0.25);
        if (key) act::noteFocusRecovery(*pid, *window, *previous);
    }
    std::cout << nlohmann::json{{"focus", focused}, {"key", key}}.dump() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (focused) (void)act::postSyntheticFocus(*pid, *window, false);
    if (key) (void)act::postMakeKey(*pid, *previous);
    act::clearFocusRecovery();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    platform::sim::installDefaultServices();
    cli::initModuleGlobals(args);
    if (args.size() >= 4 && args[1] == "note") return note(args);
    if (args.size() == 2 && args[1] == "recover") {
        act::recoverAbandonedFocus();
        std::cout << "done" << std::endl;
        return 0;
    }
    std::cerr << "usage: focus_helper note PID WINDOW [PREVIOUS] | recover\n";
    return 2;
}
