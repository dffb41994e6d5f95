#pragma once
// Where the key monitor's lines go: standard output (line-buffered, so each line reaches the
// application when printed) and standard error (one write per line). A test may listen instead.
// Main thread, except pttWarn, which any thread may call.

#include <functional>
#include <string>
#include <string_view>

namespace trel::voice {

// The prefixes of the monitor's standard-error lines.
inline constexpr std::string_view PTT_WARN_PREFIX = "trel-ax: ptt-monitor — ";
inline constexpr std::string_view PTT_DEBUG_PREFIX = "trel-ax: ptt-monitor debug — ";

void pttPrint(std::string_view line);
void pttWarn(std::string_view line);
// A debug line ("trel-ax: ptt-monitor debug — " + text), only when pttDebug.
void pttDebugLine(std::string_view text);

// printf-style formatting into a string, for the lines that carry numbers.
std::string pttFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

using PttLineWriter = std::function<void(std::string_view line)>;
// Replaces the writers (nullptr: standard output or standard error again). Tests only.
void setPttLineWriters(PttLineWriter out, PttLineWriter err);

}  // namespace trel::voice
