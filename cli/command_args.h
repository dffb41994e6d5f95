#pragma once
// What main reads from the command line for each subcommand with arguments of its own. Each reader
// returns absent when the subcommand must answer the usage error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trel::cli {

using Rest = std::vector<std::string>;

// Geometry arguments beyond this many points (in either direction) are no place on any
// arrangement of displays: like non-finite ones, they are usage errors and never reach an
// application.
inline constexpr double GEOMETRY_ARG_MAX = 1.0e6;

struct RectArg {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const RectArg&, const RectArg&) = default;
};
struct PointArg {
    double x = 0, y = 0;
};

struct DumpArgs {
    std::optional<int32_t> targetPid;
    std::optional<int64_t> budgetMs, totalMs;  // only values greater than 0
    bool allowLazyA11y = true;
    bool focusedWindow = false;
    std::optional<int64_t> textMax;  // clamped to 120…1000
    // Whether main lowers the system-wide messaging time-out to 0.5 s.
    bool shortTimeout() const { return budgetMs.has_value() || totalMs.has_value(); }
};
std::optional<DumpArgs> readDumpArgs(const Rest& rest);

// 0 when A1 is absent or not a number.
std::optional<int32_t> readTerminalTextPid(const Rest& rest);

struct MoveWindowArgs {
    int32_t pid = 0;
    RectArg target;
    std::optional<RectArg> match;
};
std::optional<MoveWindowArgs> readMoveWindowArgs(const Rest& rest);

std::optional<int32_t> readLeaveFullscreenPid(const Rest& rest);

struct UnminimizeArgs {
    int32_t pid = 0;
    uint32_t windowNumber = 0;
};
std::optional<UnminimizeArgs> readUnminimizeArgs(const Rest& rest);

struct RaiseWindowArgs {
    int32_t pid = 0;
    std::optional<RectArg> rect;
};
std::optional<RaiseWindowArgs> readRaiseWindowArgs(const Rest& rest);

std::optional<int32_t> readAppTabsPid(const Rest& rest);

struct FocusTabArgs {
    int32_t pid = 0;
    int64_t first = 0, second = 0;
};
std::optional<FocusTabArgs> readFocusTabArgs(const Rest& rest);

// A1 x, A2 y (pressat, pidclick, pidscroll, hittest).
std::optional<PointArg> readPointArgs(const Rest& rest);

struct TypeArgs {
    PointArg point;
    std::string text;  // A3, A4, … joined with single spaces
};
std::optional<TypeArgs> readTypeArgs(const Rest& rest);

struct AXSemanticArgs {
    PointArg point;
    std::string operation;
    std::optional<std::string> value;  // A4, A5, … joined; absent without A4
};
std::optional<AXSemanticArgs> readAXSemanticArgs(const Rest& rest);

struct PttMonitorArgs {
    std::optional<std::string> trigger;
    bool mic = false;
    std::optional<double> micLingerMs;  // clamped 0…15000; absent leaves the default
    std::optional<double> micTapMs;     // clamped 0…2000
};
PttMonitorArgs readPttMonitorArgs(const Rest& rest);

}  // namespace trel::cli
