#include "cli/command_args.h"

#include <algorithm>
#include <cmath>

#include "cli/args.h"

namespace trel::cli {
namespace {

std::optional<std::string> at(const Rest& rest, size_t i) {
    if (i < rest.size()) return rest[i];
    return std::nullopt;
}

std::string joinedFrom(const Rest& rest, size_t from) {
    std::string out;
    for (size_t i = from; i < rest.size(); ++i) {
        if (i > from) out += ' ';
        out += rest[i];
    }
    return out;
}

// A coordinate or size: finite and within GEOMETRY_ARG_MAX.
std::optional<double> geometryOf(std::string_view text) {
    auto v = parseDouble(text);
    if (!v || !std::isfinite(*v) || std::fabs(*v) > GEOMETRY_ARG_MAX) return std::nullopt;
    return v;
}

std::optional<RectArg> rectFrom(const std::optional<std::string>& x,
                                const std::optional<std::string>& y,
                                const std::optional<std::string>& w,
                                const std::optional<std::string>& h) {
    if (!x || !y || !w || !h) return std::nullopt;
    auto a = geometryOf(*x), b = geometryOf(*y), c = geometryOf(*w), d = geometryOf(*h);
    if (!a || !b || !c || !d) return std::nullopt;
    return RectArg{*a, *b, *c, *d};
}

// `flag` over a list: the first --name= decides; an empty or non-integer value is absent.
std::optional<int64_t> integerFlag(const Rest& rest, std::string_view name) {
    auto v = flagValue(rest, name);
    if (!v) return std::nullopt;
    return parseInteger(*v);
}

// A wider integer narrowed to a pid: outside the pid type it is refused, never wrapped.
std::optional<int32_t> narrowPid(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

// The text after a prefixed argument, else A1 when it does not begin with "-".
std::optional<std::string> prefixedOrFirst(const Rest& rest, std::string_view prefix) {
    if (auto a = prefixedArgument(rest, prefix)) return a->substr(prefix.size());
    if (auto first = at(rest, 0); first && !hasPrefix(*first, "-")) return first;
    return std::nullopt;
}

// Conversions of an optional text (GCC's -O3 misreads the conditional-operator form).
std::optional<int32_t> int32Of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parseInt32(*text);
}

std::optional<uint32_t> uint32Of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parseUInt32(*text);
}

}  // namespace

std::optional<DumpArgs> readDumpArgs(const Rest& rest) {
    DumpArgs a;
    a.budgetMs = integerFlag(rest, "budget-ms");
    a.totalMs = integerFlag(rest, "total-ms");
    if (a.budgetMs && *a.budgetMs <= 0) a.budgetMs.reset();
    if (a.totalMs && *a.totalMs <= 0) a.totalMs.reset();
    if (auto pid = integerFlag(rest, "pid")) {
        a.targetPid = narrowPid(*pid);
        if (!a.targetPid) return std::nullopt;
    }
    a.allowLazyA11y = !hasBareFlag(rest, "--read-only");
    a.focusedWindow = hasBareFlag(rest, "--focused-window");
    if (auto t = integerFlag(rest, "text-max")) a.textMax = std::clamp<int64_t>(*t, 120, 1000);
    return a;
}

std::optional<int32_t> readTerminalTextPid(const Rest& rest) {
    auto a = at(rest, 0);
    if (!a) return 0;
    auto v = parseInteger(*a);
    if (!v) return 0;
    return narrowPid(*v);
}

std::optional<MoveWindowArgs> readMoveWindowArgs(const Rest& rest) {
    if (rest.size() < 5) return std::nullopt;
    auto pid = parseInt32(rest[0]);
    auto target = rectFrom(rest[1], rest[2], rest[3], rest[4]);
    if (!pid || !target) return std::nullopt;
    return MoveWindowArgs{*pid, *target,
                          rectFrom(at(rest, 5), at(rest, 6), at(rest, 7), at(rest, 8))};
}

std::optional<int32_t> readLeaveFullscreenPid(const Rest& rest) {
    auto text = prefixedOrFirst(rest, "--pid=");
    auto pid = int32Of(text);
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

std::optional<UnminimizeArgs> readUnminimizeArgs(const Rest& rest) {
    auto pidText = flagValue(rest, "pid");
    auto idText = flagValue(rest, "id");
    auto pid = int32Of(pidText);
    auto id = uint32Of(idText);
    if (!pid || *pid <= 0 || !id || *id == 0) return std::nullopt;
    return UnminimizeArgs{*pid, *id};
}

std::optional<RaiseWindowArgs> readRaiseWindowArgs(const Rest& rest) {
    auto pidText = flagValue(rest, "pid");
    auto pid = int32Of(pidText);
    if (!pid || *pid <= 0) return std::nullopt;
    auto x = flagValue(rest, "x"), y = flagValue(rest, "y"), w = flagValue(rest, "w"),
         h = flagValue(rest, "h");
    int given = !!x + !!y + !!w + !!h;
    RaiseWindowArgs a{*pid, std::nullopt};
    if (given == 0) return a;
    if (given != 4) return std::nullopt;
    a.rect = rectFrom(x, y, w, h);
    if (!a.rect) return std::nullopt;
    return a;
}

std::optional<int32_t> readAppTabsPid(const Rest& rest) {
    return int32Of(at(rest, 0));
}

std::optional<FocusTabArgs> readFocusTabArgs(const Rest& rest) {
    if (rest.size() < 3) return std::nullopt;
    auto pid = parseInt32(rest[0]);
    auto first = parseInteger(rest[1]);
    auto second = parseInteger(rest[2]);
    if (!pid || !first || !second) return std::nullopt;
    return FocusTabArgs{*pid, *first, *second};
}

std::optional<PointArg> readPointArgs(const Rest& rest) {
    if (rest.size() < 2) return std::nullopt;
    auto x = geometryOf(rest[0]);
    auto y = geometryOf(rest[1]);
    if (!x || !y) return std::nullopt;
    return PointArg{*x, *y};
}

std::optional<TypeArgs> readTypeArgs(const Rest& rest) {
    if (rest.size() < 3) return std::nullopt;
    auto p = readPointArgs(rest);
    if (!p) return std::nullopt;
    return TypeArgs{*p, joinedFrom(rest, 2)};
}

std::optional<AXSemanticArgs> readAXSemanticArgs(const Rest& rest) {
    if (rest.size() < 3) return std::nullopt;
    auto p = readPointArgs(rest);
    if (!p) return std::nullopt;
    AXSemanticArgs a{*p, rest[2], std::nullopt};
    if (rest.size() > 3) a.value = joinedFrom(rest, 3);
    return a;
}

PttMonitorArgs readPttMonitorArgs(const Rest& rest) {
    PttMonitorArgs a;
    a.trigger = prefixedOrFirst(rest, "--trigger=");
    a.mic = hasBareFlag(rest, "--mic");
    static constexpr std::string_view LINGER = "--mic-linger-ms=", TAP = "--mic-tap-ms=";
    // "nan" reads as a double but is no duration: it leaves the default like any invalid value.
    if (auto v = prefixedArgument(rest, LINGER))
        if (auto d = parseDouble(v->substr(LINGER.size())); d && !std::isnan(*d))
            a.micLingerMs = std::clamp(*d, 0.0, 15000.0);
    if (auto v = prefixedArgument(rest, TAP))
        if (auto d = parseDouble(v->substr(TAP.size())); d && !std::isnan(*d))
            a.micTapMs = std::clamp(*d, 0.0, 2000.0);
    return a;
}

}  // namespace trel::cli
