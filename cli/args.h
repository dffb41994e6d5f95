#pragma once
// Reading the command line: flags of the form --name=value, bare flags and number forms.
// None of these fail: a missing or malformed value is absent and the caller decides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trel::cli {

// Number forms. Integers: optional sign, decimal digits, the whole text, within range (no wrap, no
// clamp). Doubles: the C library's conversion in the C locale over the whole text; leading space,
// trailing characters and range errors are not numbers.
std::optional<int64_t> parseInteger(std::string_view text);
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<uint32_t> parseUInt32(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

// Prefix test under canonical equivalence: the prefix must end on a character boundary of `text`.
bool hasPrefix(std::string_view text, std::string_view prefix);

// The value after "--name=" of the first element of `list` of that form (later ones never count).
std::optional<std::string> flagValue(const std::vector<std::string>& list, std::string_view name);
// The first element of `list` that begins with `prefix`, whole.
std::optional<std::string> prefixedArgument(const std::vector<std::string>& list,
                                            std::string_view prefix);
bool hasBareFlag(const std::vector<std::string>& list, std::string_view text);

// The same over the process's arguments after the subcommand.
const std::vector<std::string>& argumentsAfterSubcommand();
std::optional<int64_t> flag(std::string_view name);
std::optional<std::string> stringFlag(std::string_view name);

// The *double* values among `texts`, in order.
std::vector<double> doublesAmong(const std::vector<std::string>& texts);
// The texts present.
std::vector<std::string> present(const std::vector<std::optional<std::string>>& texts);

// Milliseconds since a clock time stamp, rounded to 0.1 with halves away from zero.
double msSince(double start);

}  // namespace trel::cli
