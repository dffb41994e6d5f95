#pragma once
// Request lines: framing of the byte stream, the request object, lanes, and the reply objects.
// Pure functions of their inputs; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/chain/backend.h"

namespace trel::daemon {

// Wire numbers.
inline constexpr int JSONRPC_SERVER_ERROR = -32000;
inline constexpr size_t READ_CHUNK_BYTES = 65536;
// The longest unterminated remainder a client may leave pending; past it the client is closed.
inline constexpr size_t MAX_PENDING_LINE_BYTES = 4194304;
inline constexpr int LANE_FAST = 0;
inline constexpr int LANE_INPUT = 1;
inline constexpr int LANE_CAPTURE = 2;
inline constexpr int LANE_HEAVY = 3;

// The request id as the client wrote it: an integer or a string.
class RpcId {
  public:
    explicit RpcId(int64_t v) : number_(v) {}
    explicit RpcId(std::string v) : isString_(true), text_(std::move(v)) {}
    // Integers as themselves, other numbers truncated toward zero (booleans count as 1 and 0),
    // strings as themselves; anything else, or a number outside the signed 64-bit range, is no id.
    static std::optional<RpcId> fromJSON(const nlohmann::json* raw);
    nlohmann::json toJSON() const;
    // The decimal digits of an integer id, or the string itself.
    std::string keyText() const;
    friend bool operator==(const RpcId&, const RpcId&) = default;

  private:
    bool isString_ = false;
    int64_t number_ = 0;
    std::string text_;
};

// The member `key` of an object, or nullptr when absent (or when `object` is not an object).
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// Integers as themselves, floating numbers truncated toward zero, booleans as 1 and 0; strings,
// null, arrays, objects, absence and numbers outside the signed 64-bit range give no value.
std::optional<int64_t> intVal(const nlohmann::json* value);
// Any JSON number (booleans as 1 and 0); anything else gives no value.
std::optional<double> doubleVal(const nlohmann::json* value);

// The default lane of a method name (exact, case-sensitive); unknown names go to the heavy lane.
int inferLane(std::string_view method);
// Any lane value outside 0..2 runs on the heavy lane.
int routeLane(int64_t lane);

// "<client id>:<id key text>".
std::string tokenKey(int64_t clientId, const RpcId& id);

// Milliseconds rounded to two decimals, halves away from zero.
double roundMs(double ms);

// A line with surrounding white space (Unicode White_Space, CR and LF included) removed; nothing
// when the bytes are not valid UTF-8 or nothing is left.
std::optional<std::string_view> trimRequestLine(std::string_view bytes);

struct ParsedRequest {
    RpcId id;
    std::string method;
    int lane = LANE_HEAVY;  // the lane that runs it, after routing
    nlohmann::json params = nlohmann::json::object();
    std::optional<int64_t> timeoutMs;
};

// The most JSON values (counted by their separators and brackets) one request line may hold: far
// more than any request needs, and few enough that parsing it costs a few MiB at most.
inline constexpr size_t MAX_REQUEST_VALUES = 65536;
// Whether the line's JSON holds at most MAX_REQUEST_VALUES values, judged without parsing it.
bool requestLineCostWithin(std::string_view line);

// A trimmed line as a request: nothing (and no reply) when it is not JSON, not an object, has no
// string "method" or no usable "id".
std::optional<ParsedRequest> parseRequestLine(std::string_view line);

// The id of a trimmed line that is plainly a ping: an object of "id" (an integer in its
// shortest form), "method": "ping" and at most "jsonrpc": "2.0", each once, and nothing else.
// Nothing for every other line, pings among them; parseRequestLine takes those.
std::optional<int64_t> plainPingId(std::string_view line);
// The reply resultReplyLine makes for that ping's result, without a JSON tree.
std::string pingReplyLine(int64_t id, double ms, int64_t pid, int64_t uptimeMs);

// Cuts a byte stream into newline-terminated lines. Bytes of a line may arrive over any number of
// feeds; a line is handed on when its newline arrives.
class LineFramer {
  public:
    // Calls `onLine` with each complete line (newline removed, not trimmed), in order. False when
    // the unterminated remainder left afterwards is longer than MAX_PENDING_LINE_BYTES; the framer
    // is then unusable.
    bool feed(const char* data, size_t size, const std::function<void(std::string_view)>& onLine);

    enum class Outcome { Done, Held, TooLong };
    // Like feed, but `onLine` may answer false to hold the lines after its own: they stay, with
    // the bytes that follow, until resume(). TooLong as feed's false; the length limit is judged
    // only once no complete line is held.
    Outcome feedUntil(const char* data, size_t size,
                      const std::function<bool(std::string_view)>& onLine);
    Outcome resume(const std::function<bool(std::string_view)>& onLine);
    size_t pendingBytes() const { return pending_.size(); }
    // Gives back the memory of a long line once it has been handed on; true when it did.
    bool releaseIfLarge();

  private:
    std::string pending_;
    size_t scanned_ = 0;  // bytes of pending_ already known to hold no newline
};

// {"jsonrpc","id","lane","ms","result"} or {"jsonrpc","id","lane","ms","error":{code,reason,
// message,data}}; a failure without reason says "unavailable", without message "Failed".
nlohmann::json resultReply(const RpcId& id, int lane, double ms, const BackendResult& result);
// The same reply as one serialised line with its newline, built around the separately serialised
// id, result and error texts (no copy of the result into a reply object); none when the result
// cannot be serialised.
std::optional<std::string> resultReplyLine(const RpcId& id, int lane, double ms,
                                           const BackendResult& result);
// A queue-level error: like a failed reply but without "data".
nlohmann::json queueErrorReply(const RpcId& id, int lane, double ms, std::string_view reason,
                               std::string_view message);

}  // namespace trel::daemon
