#pragma once
// The runner of every Apple Events script of the scripted sources: the system's script tool
// under a time-out, the separator prelude, the automation cache kept up to date after each run,
// and the contract with the scripts (string literals, records and fields, relative dates).
// Main thread: the run blocks it but runs its run loop in short slices while the tool runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/frame/local_source.h"

namespace trel::sources {

// Scripts put W3_US between the fields of a record and W3_RS after each record.
inline constexpr std::string_view W3_US = "\x1f";
inline constexpr std::string_view W3_RS = "\x1e";
inline constexpr std::string_view W3_PRELUDE =
    "set US to character id 31\nset RS to character id 30\n";
inline constexpr double W3_SCRIPT_TIMEOUT = 12;
inline constexpr double W3_SLICE = 0.03;
// How long the readers of a finished run are waited for.
inline constexpr double W3_READERS_WAIT = 2;

// The tool's statuses beside its own exit status.
inline constexpr int32_t W3_STATUS_NOT_STARTED = -1;
inline constexpr int32_t W3_STATUS_TIMED_OUT = -2;
inline constexpr std::string_view W3_NOT_STARTED = "osascript did not start";
inline constexpr std::string_view W3_TIMED_OUT = "timed out";
// A tool that ended without taking the whole script.
inline constexpr std::string_view W3_NOT_READ = "osascript did not read the script";
inline constexpr std::string_view W3_REFUSED = "the app refused the request";

struct ScriptRun {
    int32_t status = 0;  // the tool's exit status, or one of the two above
    std::string output;  // stdout as UTF-8, one final line feed removed
    std::string error;   // stderr as UTF-8, trimmed of white space and line ends
};

// Runs `script` (read by the tool from its standard input) under `timeout` seconds. A tool that
// is still running then is sent SIGTERM and not waited for. Never fails otherwise.
ScriptRun w3OsascriptRaw(std::string_view script, double timeout);
// The same with any tool path: the runner itself.
ScriptRun runScriptTool(const std::string& toolPath, std::string_view script, double timeout);

// A scripted source's run: the output of a successful run, or the error reply that ends the op
// (with the tool's error text, for ops that tell some script errors apart).
struct ScriptOutcome {
    std::optional<std::string> output;
    Reply failure;
    std::string errorText;
};
// Prelude + script, run under `timeout`; `key` is the application's key ("notes"): its cached
// automation status follows what the run showed.
ScriptOutcome w3Script(std::string_view key, std::string_view script,
                       double timeout = W3_SCRIPT_TIMEOUT);

// The detail of a failed run: "execution error: " removed, then one trailing negative error
// number (" (-50)"); empty gives W3_REFUSED.
std::string w3FailureDetail(std::string_view errorText);
// Whether a failed run's error text ends with the script's own error `number` ("… (9001)").
bool w3ErrorNumberIs(std::string_view errorText, int64_t number);

// The AppleScript string literal that denotes `text`: tab and line feed joined in as constants,
// carriage returns and other control characters dropped, quotes and backslashes escaped.
std::string asQ(std::string_view text);
// A record's fields (split at W3_US; a record without one is one field).
std::vector<std::string> w3Fields(std::string_view record);
// Records (split at W3_RS, empty ones dropped), each split into fields at W3_US.
std::vector<std::vector<std::string>> w3Rows(std::string_view text);
// Now plus a number of seconds written in the C locale's syntax, spaces and tabs around it
// allowed; nothing for anything else.
std::optional<double> w3DeltaDate(std::string_view text, double now);

}  // namespace trel::sources
