#include "desk/server/desk_args.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "desk/desk_state.h"

namespace trel::desk {
namespace {

std::optional<std::string_view> firstWithPrefix(const std::vector<std::string>& args,
                                                std::string_view prefix) {
    for (const std::string& a : args)
        if (std::string_view(a).starts_with(prefix))
            return std::string_view(a).substr(prefix.size());
    return std::nullopt;
}

// A whole decimal integer, sign allowed; anything else (empty, trailing text) is none.
std::optional<int64_t> integerOf(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        // Out of range still reads as a number, clamped below.
        if (ec == std::errc::result_out_of_range && end == text.data() + text.size())
            return text.front() == '-' ? INT64_MIN : INT64_MAX;
        return std::nullopt;
    }
    return v;
}

int64_t sizeOf(const std::vector<std::string>& args, std::string_view prefix, int64_t fallback) {
    auto text = firstWithPrefix(args, prefix);
    if (!text) return fallback;
    auto v = integerOf(*text);
    if (!v) return fallback;
    return std::clamp(*v, DESK_SIZE_MIN, DESK_SIZE_MAX);
}

// A decimal number as the platform's number reader takes it: the whole text, "nan" included.
std::optional<double> numberOf(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return v;
}

}  // namespace

DeskArgs readDeskArgs(const std::vector<std::string>& args) {
    DeskArgs a;
    // An empty path is no ledger, as `desk-restore` reads it: PATH.tmp would land in the
    // working directory.
    if (auto ledger = firstWithPrefix(args, "--ledger="); ledger && !ledger->empty())
        a.ledgerPath = std::string(*ledger);
    a.width = sizeOf(args, "--width=", desk::DESK_STRIP_WIDTH);
    a.height = sizeOf(args, "--height=", desk::DESK_STRIP_HEIGHT);
    a.fallback = std::find(args.begin(), args.end(), "--fallback") != args.end();
    if (auto text = firstWithPrefix(args, "--wake-timeout=")) {
        if (auto v = numberOf(*text)) {
            double t =
                std::isnan(*v) ? DESK_WAKE_TIMEOUT_MAX_S : std::min(*v, DESK_WAKE_TIMEOUT_MAX_S);
            a.wakeTimeout = std::max(t, DESK_WAKE_TIMEOUT_MIN_S);
        }
    }
    return a;
}

}  // namespace trel::desk
