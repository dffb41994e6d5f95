#include "cli/dispatch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "act/focus/focus_recovery.h"
#include "act/menus/js_allow.h"
#include "act/menus/menu_command.h"
#include "act/pasteboard/pasteboard_state.h"
#include "act/pointer/pid_click.h"
#include "act/pointer/pid_scroll.h"
#include "act/pointer/point_actions.h"
#include "act/pointer/scroll_to.h"
#include "act/pointer/watch_clicks.h"
#include "act/uimap/uimap.h"
#include "ax/messaging_timeout.h"
#include "ax/text.h"
#include "backends/command_line/json_commands.h"
#include "backends/services.h"
#include "cli/args.h"
#include "cli/command_args.h"
#include "cli/globals.h"
#include "cli/output.h"
#include "cli/permissions/permissions.h"
#include "cli/startup.h"
#include "cli/watchdog.h"
#include "daemon/server/daemon.h"
#include "desk/columns/columns.h"
#include "desk/display/virtual_display.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_server.h"
#include "dump/collect/dump.h"
#include "dump/hierarchy_bench/hierarchy_bench.h"
#include "dump/observe/observe_server.h"
#include "perception/eyes/command.h"
#include "perception/locate/textbounds.h"
#include "perception/locate/watchbounds.h"
#include "perception/pixelrows/command.h"
#include "perception/watch/watch.h"
#include "platform/environment.h"
#include "platform/services.h"
#include "sources/filefind/filefind.h"
#include "sources/frame/local_source.h"
#include "sources/meeting/meeting.h"
#include "voice/knock/knock_command.h"
#include "voice/output_level/output_level.h"
#include "voice/ptt/key_monitor.h"
#include "voice/ptt/ptt_state.h"
#include "voice/system_audio/audio_capture.h"
#include "windows/browsers/browser.h"
#include "windows/browsers/focus_tab.h"
#include "windows/commands/window_commands.h"
#include "windows/displays/displays.h"
#include "windows/firefox/ffwin.h"
#include "windows/focus_guard/focus_guard.h"
#include "windows/list/window_list.h"
#include "windows/queries/front_queries.h"
#include "windows/queries/sysmodal.h"
#include "windows/quick_copy/quick_copy.h"
#include "windows/terminal/terminal_text.h"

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

std::optional<std::string> at(const Rest& rest, size_t i) {
    if (i < rest.size()) return rest[i];
    return std::nullopt;
}

void setSystemWideTimeout(float seconds) {
    (void)ax::setMessagingTimeout(platform::AXElement::systemWide(), seconds);
}

// An abandoned synthetic focus is given back before the first request is read.
void handleObserveServer(const Rest&) {
    act::recoverAbandonedFocus();
    dump::runObserveServer();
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

platform::AXRect axRect(const RectArg& r) {
    return {{r.x, r.y}, {r.width, r.height}};
}

std::optional<platform::AXRect> axRect(const std::optional<RectArg>& r) {
    if (!r) return std::nullopt;
    return axRect(*r);
}

void handleMoveWindow(const Rest& rest) {
    auto a = readMoveWindowArgs(rest);
    if (!a) return usage();
    windows::runMoveWindow(a->pid, axRect(a->match), axRect(a->target));
}

void handleLeaveFullscreen(const Rest& rest) {
    auto pid = readLeaveFullscreenPid(rest);
    if (!pid) return usage();
    windows::runLeaveFullscreen(*pid);
}

void handleUnminimize(const Rest& rest) {
    auto a = readUnminimizeArgs(rest);
    if (!a) return usage();
    windows::runUnminimize(a->pid, a->windowNumber);
}

void handleRaiseWindow(const Rest& rest) {
    auto a = readRaiseWindowArgs(rest);
    if (!a) return usage();
    windows::runRaiseWindow(a->pid, axRect(a->rect));
}

void handleAppTabs(const Rest& rest) {
    auto pid = readAppTabsPid(rest);
    if (!pid) return usage();
    windows::runAppTabs(*pid);
}

void handleFocusTab(const Rest& rest) {
    auto a = readFocusTabArgs(rest);
    if (!a) return usage();
    windows::runFocusTab(a->pid, a->first, a->second);
}

void handlePress(const Rest& rest) {
    auto a = readPointArgs(rest);
    if (!a) return usage();
    act::runPress(a->x, a->y);
}

// The flags of pidclick and pidscroll: everything after x and y.
Rest afterPoint(const Rest& rest) {
    return Rest(rest.begin() + std::min<size_t>(2, rest.size()), rest.end());
}

void handlePidClick(const Rest& rest) {
    auto a = readPointArgs(rest);
    if (!a) return usage();
    act::runPidClick(a->x, a->y, afterPoint(rest));
}

void handlePidScroll(const Rest& rest) {
    auto a = readPointArgs(rest);
    if (!a) return usage();
    act::runPidScroll(a->x, a->y, afterPoint(rest));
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
    auto a = readPointArgs(rest);
    if (!a) return usage();
    windows::runHitTest(a->x, a->y);
}

void handlePttMonitor(const Rest& rest) {
    PttMonitorArgs a = readPttMonitorArgs(rest);
    voice::pttMicEnabled = a.mic;
    if (a.micLingerMs) voice::pttMicLingerMs = *a.micLingerMs;
    if (a.micTapMs) voice::pttMicTapMs = *a.micTapMs;
    if (voice::pttMicEnabled && !platform::inheritedDescriptorIsOpen(3)) {
        warn(
            "trel-ax: ptt-monitor — --mic without an audio pipe on fd 3; capture stays with the "
            "app");
        voice::pttMicEnabled = false;
    }
    voice::runPttMonitor(a.trigger);
}

// Matching order matters: the first exact match wins.
const std::array<CommandEntry, 60> COMMANDS = {{
    {"desk", 0, [](const Rest& rest) { desk::runDesk(rest); }},
    {"desk-restore", 0, [](const Rest& rest) { desk::runDeskRestore(rest); }},
    {"desk-layout", 0, [](const Rest& rest) { desk::runDeskLayout(rest); }},
    {"display-power", 0, [](const Rest&) { desk::runDisplayPower(); }},
    {"observe-server", 1.0f, handleObserveServer},
    {"focus-guard", 0, [](const Rest&) { windows::runFocusGuard(); }},
    {"watchbounds", 1.0f, [](const Rest&) { perception::runWatchBounds(); }},
    {"textbounds", 1.0f, [](const Rest&) { perception::runTextBounds(); }},
    {"hierarchy-bench", 0, [](const Rest& rest) { dump::runHierarchyBench(rest); }},
    {"dump", 1.0f, handleDump},
    {"frontwindow", 1.0f, [](const Rest&) { windows::runFrontWindow(); }},
    {"terminaltext", 1.0f, handleTerminalText},
    {"windows", 1.0f,
     [](const Rest& rest) { windows::runWindows(windows::windowsAxProbeRequested(rest)); }},
    {"displays", 0, [](const Rest&) { windows::runDisplays(); }},
    {"sysmodal", 0, [](const Rest&) { windows::runSysModal(); }},
    {"movewindow", 0, handleMoveWindow},
    {"leavefullscreen", 0, handleLeaveFullscreen},
    {"unminimize", 0, handleUnminimize},
    {"raisewindow", 0, handleRaiseWindow},
    {"selection", 1.0f, [](const Rest&) { windows::runSelection(); }},
    {"url", 1.0f, [](const Rest&) { windows::runUrl(); }},
    {"browserurls", 1.0f, [](const Rest&) { windows::runBrowserUrls(); }},
    {"browsertabs", 1.0f, [](const Rest&) { windows::runBrowserTabs(); }},
    {"apptabs", 1.0f, handleAppTabs},
    {"focustab", 0, handleFocusTab},
    {"quick-copy-to-self", 0, [](const Rest&) { windows::runQuickCopyToSelf(); }},
    {"pressat", 0, handlePress},
    {"pidclick", 0, handlePidClick},
    {"pidscroll", 0, handlePidScroll},
    {"scrollto", 0, [](const Rest& rest) { act::runScrollTo(rest); }},
    {"typeat", 0, handleType},
    {"axsemantic", 0, handleAXSemantic},
    {"watchclicks", 0, [](const Rest&) { act::runWatchClicks(); }},
    {"knock", 0, [](const Rest& rest) { voice::runKnock(rest); }},
    {"watch", 0, [](const Rest& rest) { perception::runWatch(rest); }},
    {"eyes", 0,
     [](const Rest& rest) {
         setSystemWideTimeout(0.5f);
         perception::runEyes(rest);
     }},
    {"ptt-monitor", 0, handlePttMonitor},
    {"permcheck", 0, [](const Rest&) { runPermCheck(); }},
    {"permrequest", 0, [](const Rest& rest) { runPermRequest(at(rest, 0).value_or("")); }},
    {"menu", 0, [](const Rest&) { act::runMenu(); }},
    {"uimap", 0, [](const Rest&) { act::runUimap(); }},
    {"jsallow", 0, [](const Rest& rest) { act::runJsAllowMenu(at(rest, 0).value_or("")); }},
    {"audiovol", 0, [](const Rest& rest) { voice::runAudioVol(rest); }},
    {"audiomute", 0, [](const Rest& rest) { voice::runAudioMute(rest); }},
    {"audiocap", 0, [](const Rest& rest) { voice::runAudioCap(rest); }},
    {"frontapp", 0, [](const Rest&) { windows::runFrontApp(); }},
    {"focused", 0, [](const Rest&) { windows::runFocused(); }},
    {"meeting", 0, [](const Rest& rest) { sources::runMeeting(rest); }},
    {"runningapps", 0, [](const Rest&) { windows::runRunningApps(); }},
    {"pixelrows", 0, [](const Rest& rest) { perception::runPixelRows(rest); }},
    {"localsource", 0, [](const Rest& rest) { sources::runLocalSource(at(rest, 0).value_or("")); }},
    {"filefind", 0, [](const Rest&) { sources::runFileFind(); }},
    {"hittest", 0, handleHitTest},
    {"pbstate", 0, [](const Rest& rest) { act::runPasteboardState(rest); }},
    {"ffwin", 0,
     [](const Rest& rest) { windows::firefox::runFirefoxWindow(at(rest, 0).value_or("")); }},
    {"ax_find", 0,
     [](const Rest& rest) { backends::runCliAxFind(rest, backends::CliAxOperation::Find); }},
    {"text_markers", 0,
     [](const Rest& rest) { backends::runCliAxFind(rest, backends::CliAxOperation::TextMarkers); }},
    {"dialog_file", 0,
     [](const Rest& rest) { backends::runCliAxFind(rest, backends::CliAxOperation::DialogFile); }},
    {"prime_electron", 0, [](const Rest& rest) { backends::runCliPrimeElectron(rest); }},
    {"daemon", 0,
     [](const Rest& rest) { daemon::runDaemonWith(rest, backends::daemonServices()); }},
}};

}  // namespace

bool isKnownSubcommand(std::string_view name) {
    for (const auto& c : COMMANDS)
        if (c.name == name) return true;
    return false;
}

int runMain(int argc, char** argv) {
    // Repaired once here, so no reply that echoes an argument fails to serialise.
    std::vector<std::string> repaired;
    repaired.reserve(static_cast<size_t>(std::max(argc, 0)));
    for (int i = 0; i < argc; ++i) repaired.push_back(ax::repairedUtf8(argv[i]));
    cli::initModuleGlobals(repaired);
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
