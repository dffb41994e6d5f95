#pragma once
// Reads through a child trel-ax: the observe server (and the desk) run this program again with a
// read subcommand and take its one JSON result.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::dump {

// A child still running after this long is terminated, then killed shortly after.
inline constexpr double CHILD_READ_TIMEOUT_S = 2.5;
inline constexpr double CHILD_READ_KILL_GRACE_S = 0.5;
// More output than any read subcommand prints; the rest is dropped (and fails to parse).
inline constexpr size_t CHILD_READ_MAX_BYTES = 64u << 20;

// Runs the running executable (as the system resolves it; nothing when it cannot) with
// `arguments`, no shell, stderr to /dev/null, and parses its stdout. Nothing when it cannot start,
// exits non-zero or by a signal (a child ended by the time-out included), or prints no JSON object
// or array. Blocks for the child's life (at most about 3 s). Any thread.
std::optional<nlohmann::json> captureReadCommand(const std::vector<std::string>& arguments);

// The failure word of a child's output: `error` when `ok` is false ("read-failed" without a text
// error), else a text `error`; nothing when it reports no failure. Pure.
std::optional<std::string> nestedReadFailure(const nlohmann::json& value);

}  // namespace trel::dump
