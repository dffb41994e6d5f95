#pragma once
// The argument readers and reply helpers every local-source op shares. Lengths count characters
// as a reader sees them (extended grapheme clusters). Pure functions; none fails: a missing or
// unusable argument is absent, or the fallback.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trel::sources {

inline constexpr int64_t LS_STRING_MAX = 500;

// A string argument trimmed of white space and line breaks at both ends and cut to `max`
// characters; nothing when absent, not a string, or empty after trimming.
std::optional<std::string> lsString(const nlohmann::json& args, std::string_view key,
                                    int64_t max = LS_STRING_MAX);

struct IntRange {
    int64_t lower, upper;
};
// A number (or a Boolean: 1 or 0) truncated and clamped into `range`, in floating point before
// it becomes an integer; `fallback` when absent, not a number, or not a number at all (NaN).
int64_t lsInt(const nlohmann::json& args, std::string_view key, int64_t fallback, IntRange range);

// true and false; the numbers 1 and 0; anything else is absent.
std::optional<bool> lsBool(const nlohmann::json& args, std::string_view key);

// Reply text: null when absent or empty; longer than `limit` characters: its first `limit`
// characters and "...".
nlohmann::json lsClip(const std::optional<std::string>& text, int64_t limit);

// The first `n` characters of a text (for details and quotes).
std::string lsPrefix(std::string_view text, int64_t n);

}  // namespace trel::sources
