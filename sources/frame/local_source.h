#pragma once
// The local-source frame: `localsource <op>` reads one JSON object on stdin, dispatches on the op
// name and prints one JSON line; failures are replies too ({"ok":false,"error":word,"detail"}),
// the exit status is always 0 and nothing goes to stderr. Main thread only.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trel::sources {

using Args = nlohmann::json;   // always an object
using Reply = nlohmann::json;  // what the op prints

// stdin may hold at most this many bytes; one more is read to tell that it is too long.
inline constexpr size_t LS_STDIN_LIMIT = 256000;
inline constexpr size_t LS_DETAIL_MAX = 200;
inline constexpr size_t LS_UNKNOWN_OP_QUOTE = 40;
inline constexpr std::string_view LS_NOT_AN_OBJECT = "arguments are not a JSON object";

// Reads stdin and prints the reply of `op`. Returns once the line is printed.
void runLocalSource(const std::string& op);

// The reply for an op and the bytes of stdin (at most LS_STDIN_LIMIT + 1 of them).
Reply localSourceReply(std::string_view op, std::string_view input);

// The argument object of stdin's bytes, or nothing when they are too many, do not parse or are
// not an object. No bytes at all: an empty object.
std::optional<Args> lsInput(std::string_view input);

// {"ok":false,"error":code} with the detail's first 200 characters when there is one.
Reply lsFail(std::string_view code, std::optional<std::string_view> detail = std::nullopt);

}  // namespace trel::sources
