#pragma once
// `trel-ax uimap`: the controls of an application's focused window as numbered rows ("scan"),
// and the tooltips it shows over given points ("tooltip"). One JSON request on stdin, one JSON
// line on stdout. Main thread.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::act {

// Reads stdin to its end, answers, exits with status 0. Never returns.
[[noreturn]] void runUimap();
// The answer to one request text (everything runUimap prints); also sets the messaging time-out.
nlohmann::json uimapAnswer(std::string_view requestText);
// The scan reply, or {"ok":false,"error":"no-window"}.
nlohmann::json uimapScan(pid_t pid);
// The tooltip reply, or a failure object.
nlohmann::json uimapTooltip(pid_t pid, const nlohmann::json& request);

// The focused window, else the main window: the first answer that is an element.
std::optional<platform::AXElement> uimapWindow(const platform::AXElement& app);
// The first present, non-empty of title, description, help, placeholder with its source word;
// ("", "none") when none is.
std::pair<std::string, std::string> uimapLabel(const std::optional<std::string>& title,
                                               const std::optional<std::string>& description,
                                               const std::optional<std::string>& help,
                                               const std::optional<std::string>& placeholder);
bool uimapListsControl(std::string_view role, const std::optional<std::string>& subrole,
                       bool inToolbar);
bool uimapIsWindowButton(const std::optional<std::string>& subrole);
bool uimapStartsGroup(std::string_view role, bool named);
// Both sides above 1 point, and min ≤ p < max on each axis.
bool uimapInside(double x, double y, const platform::AXRect& frame);
// {"x","y","w","h"} rounded to one decimal, with the standardised width and height.
nlohmann::json uimapFrame(const platform::AXRect& frame);

struct UimapLimits {
    int64_t points = 0;
    int64_t perMs = 0;
    int64_t totalMs = 0;
    friend bool operator==(const UimapLimits&, const UimapLimits&) = default;
};
UimapLimits uimapTooltipLimits(int64_t points, std::optional<double> perMs,
                               std::optional<double> totalMs);
std::vector<platform::AXPoint> uimapPath(double fromX, double fromY, double toX, double toY,
                                         int64_t steps);
bool uimapCursorOurs(double nowX, double nowY, double expectedX, double expectedY);
// "user-moved", "front-changed", "budget", or nothing, tested in that order.
std::optional<std::string> uimapStopReason(bool cursorOurs, std::optional<pid_t> frontPid,
                                           pid_t pid, double elapsedMs, double totalMs);
bool uimapTooltipSized(double w, double h);
// Window number -> bounds of the process's on-screen windows; empty when no list is available.
std::map<int64_t, platform::AXRect> uimapAppWindows(pid_t pid);
std::optional<int64_t> uimapTooltipChange(const std::map<int64_t, platform::AXRect>& before,
                                          const std::map<int64_t, platform::AXRect>& now);
std::optional<std::string> uimapHelpTagText(const platform::AXElement& app);

struct UimapOcrLine {
    std::string text;
    double confidence = 0;
    double midY = 0;  // vertical centre, normalised, origin at the bottom
};
std::optional<std::string> uimapOcrText(const std::vector<UimapOcrLine>& lines,
                                        double floor = 0.45);
// (text, none) or (none, reason word).
std::pair<std::optional<std::string>, std::optional<std::string>> uimapWindowText(
    int64_t number, const platform::AXRect& frame);
std::optional<std::string> uimapTooltipText(const std::vector<std::optional<std::string>>& c);

}  // namespace trel::act
