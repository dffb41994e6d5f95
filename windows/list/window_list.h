#pragma once
// The window list: every real application window the window server knows of, front to back, as
// the one window row the system uses (app, bundle, pid, title, x, y, w, h, display, z, id,
// onScreen, and minimized where the accessibility probe ran). Main thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trel::windows {

// False when one of the arguments after the subcommand is exactly "--no-ax-probe".
bool windowsAxProbeRequested(const std::vector<std::string>& args);

// `windows`: {"ok", "axTrusted", "titles", "windows", "displays"} on stdout, or the
// "cgwindowlist-failed" object when the window list cannot be read.
void runWindows(bool axProbe);

// The window filter: normal layer (0) only; on-screen windows that are all but transparent
// (alpha present and at most 0.01) and off-screen windows without a title (after trimming) go;
// both sides must be at least minSide.
bool windowRowKept(std::optional<int64_t> layer, bool onScreen, std::optional<double> alpha,
                   const std::string& title, double width, double height, double minSide);

// The minimised-window probe asks accessibility; it runs only when asked for, trusted, and the
// private window-number function was resolved.
bool windowsMayProbeMinimized(bool axProbe, bool trusted, bool bridge);

// Indexes into `all` in front-to-back order: those whose number appears in `onScreen`, by their
// first position there (ties keep `all`'s order), then the rest in `all`'s order.
std::vector<size_t> windowsFrontToBack(const std::vector<int64_t>& all,
                                       const std::vector<int64_t>& onScreen);

}  // namespace trel::windows
