#pragma once
// Results and diagnostics. printJSON writes one compact line on buffered stdout (no flush: the line
// reaches the reader at the latest at exit; streaming subcommands flush themselves). warn writes
// one line on stderr in one unbuffered write. Both are safe from several threads: lines never
// interleave.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trel::cli {

// The platform JSON writer's form: compact, every "/" as "\/", non-ASCII as UTF-8. Absent when the
// value cannot be serialised (a non-finite number, text that is not valid UTF-8).
std::optional<std::string> serializeJSON(const nlohmann::json& value);
// One line of serializeJSON, or "[]" when it fails.
std::string jsonLine(const nlohmann::json& value);

void printJSON(const nlohmann::json& value);
// printJSON and a flush, for streaming subcommands.
void printJSONFlush(const nlohmann::json& value);
void flushOutput();
void warn(std::string_view text);

}  // namespace trel::cli
