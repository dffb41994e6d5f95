#pragma once
// The process frame: start-up, the subcommand table, dispatch.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trel::cli {

// The one line written to stderr when no subcommand is given.
inline constexpr std::string_view USAGE_TEXT =
    "usage: trel-ax <dump | "
    "observe-server | "
    "frontwindow | "
    "windows | "
    "movewindow pid x y w h [mx my mw mh] | "
    "leavefullscreen --pid=<pid> | "
    "raisewindow --pid=<pid> [--x= --y= --w= --h=] | "
    "selection | "
    "url | "
    "browserurls | "
    "pressat x y | "
    "pidclick x y [--kind=left|double|triple|right|middle] [--mods=shift,cmd] | "
    "pidscroll x y [--dir=up|down|left|right] [--amount=1..30] [--mods=shift] | "
    "typeat x y text... | "
    "axsemantic x y operation [value] | "
    "watchclicks | "
    "watch [--display=<id>] [--fps=<4..10>] | "
    "eyes [--display=<id>] [--exclude-pid=<pid>] [--pixel-rows] [--verify-cache] [--no-stream "
    "[--assume-still] [--walk-pid=<pid>]] | "
    "pixelrows --image=<path> [--bounds=x,y,w,h] [--dirty=x,y,w,h;...] [--max-width=<n>] "
    "[--level=fast|accurate] [--runs=<n>] [--full] [--ci] | "
    "ptt-monitor [--trigger=fn-control|right-command|both] | "
    "permcheck | "
    "permrequest <screen|input> | "
    "audiovol [0..1] | "
    "audiomute | "
    "hittest x y | "
    "frontapp | "
    "localsource <op> (JSON on stdin) | "
    "filefind (JSON on stdin) | "
    "desk [--ledger=<path>] [--width= --height=] [--fallback] | "
    "desk-restore --ledger=<path>>";

// The process entry: sets the module globals, reads the command line and calls one handler.
// Returns the exit status (0; handlers that end the process do so themselves).
int runMain(int argc, char** argv);

// Whether a subcommand is in the table (exact match).
bool isKnownSubcommand(std::string_view name);

}  // namespace trel::cli
