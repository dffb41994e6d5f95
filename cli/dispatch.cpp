#include "cli/dispatch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "act/point_actions.h"
#include "cli/args.h"
#include "cli/command_args.h"
#include "cli/globals.h"
#include "cli/output.h"
#include "cli/permissions.h"
#include "cli/watchdog.h"
#include "daemon/daemon.h"
#include "dump/dump.h"
#include "platform/environment.h"
#include "platform/services.h"
#include "windows/browser.h"
#include "windows/displays.h"
#include "windows/sysmodal.h"
#include "windows/terminal_text.h"
#include "windows/window_list.h"

namespace trel::cli {
namespace {

using Handler = void (*)(const Rest& rest);

struct CommandEntry {
    std::string_view name;
    float axTimeout;  // system-wide messaging time-out main sets; 0 keeps the platform default
    Handler handler;
};

void usage() {
    printJSON({{"ok", false}, {"error", "usage"}});
}

// A subcommand whose subsystem has not landed: its arguments are read for real, then it says so.
void notBuilt(std::string_view name) {
    warn("trel-ax: " + std::string(name) + " is not built yet");
    printJSON({{"ok", false}, {"error", "not-built"}});
}

std::optional<std::string> at(const Rest& rest, size_t i) {
    if (i < rest.size()) return rest[i];
    return std::nullopt;
}

void setSystemWideTimeout(float seconds) {
    (void)platform::ax().setMessagingTimeout(platform::AXElement::systemWide(), seconds);
}

void handleDump(const Rest& rest) {
    auto a = readDumpArgs(rest);
    if (!a) return usage();
    if (a->shortTimeout()) setSystemWideTimeout(0.5f);
    dump::runDump(a->targetPid, a->budgetMs, a->totalMs, a->allowLazyA11y, a->focusedWindow,
                  a->textMax);
}

void handleTerminalText(const Rest& rest) {
    auto pid = readTerminalTextPid(rest);
    if (!pid) return usage();
    windows::runTerminalText(*pid);
}

void handleMoveWindow(const Rest& rest) {
    if (!readMoveWindowArgs(rest)) return usage();
    notBuilt("movewindow");
}

void handleLeaveFullscreen(const Rest& rest) {
    if (!readLeaveFullscreenPid(rest)) return usage();
    notBuilt("leavefullscreen");
}

void handleUnminimize(const Rest& rest) {
    if (!readUnminimizeArgs(rest)) return usage();
    notBuilt("unminimize");
}

void handleRaiseWindow(const Rest& rest) {
    if (!readRaiseWindowArgs(rest)) return usage();
    notBuilt("raisewindow");
}

void handleAppTabs(const Rest& rest) {
    auto pid = readAppTabsPid(rest);
    if (!pid) return usage();
    windows::runAppTabs(*pid);
}

void handleFocusTab(const Rest& rest) {
    if (!readFocusTabArgs(rest)) return usage();
    notBuilt("focustab");
}

void handlePress(const Rest& rest) {
    auto a = readPointArgs(rest);
    if (!a) return usage();
    act::runPress(a->x, a->y);
}

void handlePidClick(const Rest& rest) {
    if (!readPointArgs(rest)) return usage();
    notBuilt("pidclick");
}

void handlePidScroll(const Rest& rest) {
    if (!readPointArgs(rest)) return usage();
    notBuilt("pidscroll");
}

void handleType(const Rest& rest) {
    auto a = readTypeArgs(rest);
    if (!a) return usage();
    act::runType(a->point.x, a->point.y, a->text);
}

void handleAXSemantic(const Rest& rest) {
    auto a = readAXSemanticArgs(rest);
    if (!a) return usage();
    act::runAXSemantic(a->point.x, a->point.y, a->operation, a->value);
}

void handleHitTest(const Rest& rest) {
    if (!readPointArgs(rest)) return usage();
    notBuilt("hittest");
}

void handlePttMonitor(const Rest& rest) {
    PttMonitorArgs a = readPttMonitorArgs(rest);
    pttMicEnabled = a.mic;
    if (a.micLingerMs) pttMicLingerMs = *a.micLingerMs;
    if (a.micTapMs) pttMicTapMs = *a.micTapMs;
    if (pttMicEnabled && !platform::inheritedDescriptorIsOpen(3)) {
        warn(
            "trel-ax: ptt-monitor — --mic without an audio pipe on fd 3; capture stays with the "
            "app");
        pttMicEnabled = false;
    }
    notBuilt("ptt-monitor");
}

#define TREL_NOT_BUILT(cmd) [](const Rest&) { notBuilt(cmd); }

// Matching order matters: the first exact match wins.
const std::array<CommandEntry, 60> COMMANDS = {{
    {"desk", 0, TREL_NOT_BUILT("desk")},
    {"desk-restore", 0, TREL_NOT_BUILT("desk-restore")},
    {"desk-layout", 0, TREL_NOT_BUILT("desk-layout")},
    {"display-power", 0, TREL_NOT_BUILT("display-power")},
    {"observe-server", 1.0f, TREL_NOT_BUILT("observe-server")},
    {"focus-guard", 0, TREL_NOT_BUILT("focus-guard")},
    {"watchbounds", 1.0f, TREL_NOT_BUILT("watchbounds")},
    {"textbounds", 1.0f, TREL_NOT_BUILT("textbounds")},
    {"hierarchy-bench", 0, TREL_NOT_BUILT("hierarchy-bench")},
    {"dump", 1.0f, handleDump},
    {"frontwindow", 1.0f, TREL_NOT_BUILT("frontwindow")},
    {"terminaltext", 1.0f, handleTerminalText},
    {"windows", 1.0f,
     [](const Rest& rest) { windows::runWindows(windows::windowsAxProbeRequested(rest)); }},
    {"displays", 0, [](const Rest&) { windows::runDisplays(); }},
    {"sysmodal", 0, [](const Rest&) { windows::runSysModal(); }},
    {"movewindow", 0, handleMoveWindow},
    {"leavefullscreen", 0, handleLeaveFullscreen},
    {"unminimize", 0, handleUnminimize},
    {"raisewindow", 0, handleRaiseWindow},
    {"selection", 1.0f, TREL_NOT_BUILT("selection")},
    {"url", 1.0f, [](const Rest&) { windows::runUrl(); }},
    {"browserurls", 1.0f, [](const Rest&) { windows::runBrowserUrls(); }},
    {"browsertabs", 1.0f, [](const Rest&) { windows::runBrowserTabs(); }},
    {"apptabs", 1.0f, handleAppTabs},
    {"focustab", 0, handleFocusTab},
    {"quick-copy-to-self", 0, TREL_NOT_BUILT("quick-copy-to-self")},
    {"pressat", 0, handlePress},
    {"pidclick", 0, handlePidClick},
    {"pidscroll", 0, handlePidScroll},
    {"scrollto", 0, TREL_NOT_BUILT("scrollto")},
    {"typeat", 0, handleType},
    {"axsemantic", 0, handleAXSemantic},
    {"watchclicks", 0, TREL_NOT_BUILT("watchclicks")},
    {"knock", 0, TREL_NOT_BUILT("knock")},
    {"watch", 0, TREL_NOT_BUILT("watch")},
    {"eyes", 0,
     [](const Rest&) {
         setSystemWideTimeout(0.5f);
         notBuilt("eyes");
     }},
    {"ptt-monitor", 0, handlePttMonitor},
    {"permcheck", 0, [](const Rest&) { runPermCheck(); }},
    {"permrequest", 0, [](const Rest& rest) { runPermRequest(at(rest, 0).value_or("")); }},
    {"menu", 0, TREL_NOT_BUILT("menu")},
    {"uimap", 0, TREL_NOT_BUILT("uimap")},
    {"jsallow", 0, TREL_NOT_BUILT("jsallow")},
    {"audiovol", 0, TREL_NOT_BUILT("audiovol")},
    {"audiomute", 0, TREL_NOT_BUILT("audiomute")},
    {"audiocap", 0, TREL_NOT_BUILT("audiocap")},
    {"frontapp", 0, TREL_NOT_BUILT("frontapp")},
    {"focused", 0, TREL_NOT_BUILT("focused")},
    {"meeting", 0, TREL_NOT_BUILT("meeting")},
    {"runningapps", 0, TREL_NOT_BUILT("runningapps")},
    {"pixelrows", 0, TREL_NOT_BUILT("pixelrows")},
    {"localsource", 0, TREL_NOT_BUILT("localsource")},
    {"filefind", 0, TREL_NOT_BUILT("filefind")},
    {"hittest", 0, handleHitTest},
    {"pbstate", 0, TREL_NOT_BUILT("pbstate")},
    {"ffwin", 0, TREL_NOT_BUILT("ffwin")},
    {"ax_find", 0, TREL_NOT_BUILT("ax_find")},
    {"text_markers", 0, TREL_NOT_BUILT("text_markers")},
    {"dialog_file", 0, TREL_NOT_BUILT("dialog_file")},
    {"prime_electron", 0, TREL_NOT_BUILT("prime_electron")},
    {"daemon", 0, [](const Rest& rest) { daemon::runDaemon(rest); }},
}};

#undef TREL_NOT_BUILT

}  // namespace

bool isKnownSubcommand(std::string_view name) {
    for (const auto& c : COMMANDS)
        if (c.name == name) return true;
    return false;
}

int runMain(int argc, char** argv) {
    initModuleGlobals(std::vector<std::string>(argv, argv + argc));
    if (args.size() < 2) {
        warn(USAGE_TEXT);
        std::fputs("[]\n", stdout);
        return 0;
    }
    const std::string& sub = args[1];
    if (contains(longLivedSubcommands, sub)) installParentDeathWatchdog();
    const Rest& rest = argumentsAfterSubcommand();
    for (const auto& c : COMMANDS) {
        if (c.name != sub) continue;
        if (c.axTimeout > 0) setSystemWideTimeout(c.axTimeout);
        c.handler(rest);
        return 0;
    }
    warn("trel-ax: unknown command " + sub);
    std::fputs("[]\n", stdout);
    return 0;
}

}  // namespace trel::cli
