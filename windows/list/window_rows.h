#pragma once
// Reading the window server's window lists and their rows as the window subcommands need them.
// Values of another kind than the one asked for count as absent. Any thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/workspace.h"

namespace trel::windows {

// A window list (one exchange), when the answer is an array whose members are all dictionaries.
std::optional<std::vector<platform::AXDictionary>> copyWindowRows(uint32_t options);

// A whole number stored under the key (a float only when it has no fraction).
std::optional<int64_t> rowInteger(const platform::AXDictionary& row, std::string_view key);
std::optional<double> rowNumber(const platform::AXDictionary& row, std::string_view key);
std::optional<std::string> rowString(const platform::AXDictionary& row, std::string_view key);
std::optional<bool> rowBool(const platform::AXDictionary& row, std::string_view key);
std::optional<platform::AXRect> rowBounds(const platform::AXDictionary& row);

// The value as a whole number, under the same rule as rowInteger.
std::optional<int64_t> exactInteger(const platform::AXValue& value);

// The running application with that pid; nothing when there is none (or no workspace).
std::optional<platform::RunningApplication> runningApplication(pid_t pid);
// Whether this process is trusted for accessibility (false without an accessibility service).
bool processTrusted();

}  // namespace trel::windows
