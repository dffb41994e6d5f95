#include "daemon/protocol/request.h"

#include "cli/lines.h"
#include "cli/output.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace trel::daemon {
namespace {

// Deeper documents are refused as the platform's JSON reader refuses them; the limit also keeps
// every recursive walk of a request (copies, serialisation) far from the end of the stack.
constexpr size_t MAX_REQUEST_NESTING = cli::JSON_NESTING_MAX;

constexpr double INT64_LIMIT = 9223372036854775808.0;  // 2^63

std::optional<int64_t> numberAsInt(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::number_integer:
            return v.get<int64_t>();
        case T::number_unsigned: {
            auto u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
            return static_cast<int64_t>(u);
        }
        case T::number_float: {
            double d = std::trunc(v.get<double>());
            if (!(d >= -INT64_LIMIT && d < INT64_LIMIT)) return std::nullopt;  // NaN fails too
            return static_cast<int64_t>(d);
        }
        case T::boolean:
            return v.get<bool>() ? 1 : 0;
        default:
            return std::nullopt;
    }
}

constexpr std::array<std::string_view, 19> FAST_LANE_METHODS = {
    "ping",         "cancel",       "cancel_queued", "frontapp",  "focused",
    "hittest",      "runningapps",  "audiovol",      "audiomute", "frontwindow",
    "desktopstate", "capabilities", "spans",         "pbstate",   "selection",
    "displays",     "terminaltext", "apptabs",       "url"};
constexpr std::array<std::string_view, 22> INPUT_LANE_METHODS = {
    "pressat",     "clickat",        "typeat",          "typefocus",    "scrollat",
    "keys",        "mouse_move",     "left_click_drag", "hold_key",     "mouse_down",
    "mouse_up",    "modifier_click", "raise",           "raisewindow",  "closewindow",
    "windowstate", "promptbutton",   "movewindow",      "activate_app", "axaction",
    "axsemantic",  "leavefullscreen"};
constexpr std::array<std::string_view, 5> CAPTURE_LANE_METHODS = {
    "capture_frame", "capture_region", "capture_status", "watch_start", "watch_stop"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view method) {
    for (auto n : names)
        if (n == method) return true;
    return false;
}

}  // namespace

std::optional<RpcId> RpcId::fromJSON(const nlohmann::json* raw) {
    if (!raw) return std::nullopt;
    if (raw->is_string()) return RpcId(raw->get<std::string>());
    if (auto n = numberAsInt(*raw)) return RpcId(*n);
    return std::nullopt;
}

nlohmann::json RpcId::toJSON() const {
    if (isString_) return text_;
    return number_;
}

std::string RpcId::keyText() const {
    return isString_ ? text_ : std::to_string(number_);
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<int64_t> intVal(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    return numberAsInt(*value);
}

std::optional<double> doubleVal(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

int inferLane(std::string_view method) {
    if (listed(FAST_LANE_METHODS, method)) return LANE_FAST;
    if (listed(INPUT_LANE_METHODS, method)) return LANE_INPUT;
    if (listed(CAPTURE_LANE_METHODS, method)) return LANE_CAPTURE;
    return LANE_HEAVY;
}

int routeLane(int64_t lane) {
    return lane >= LANE_FAST && lane <= LANE_CAPTURE ? static_cast<int>(lane) : LANE_HEAVY;
}

std::string tokenKey(int64_t clientId, const RpcId& id) {
    return std::to_string(clientId) + ":" + id.keyText();
}

double roundMs(double ms) {
    return std::round(ms * 100.0) / 100.0;
}

std::optional<std::string_view> trimRequestLine(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    int32_t first = -1, end = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
        if (!u_isUWhiteSpace(c)) {
            if (first < 0) first = start;
            end = i;
        }
    }
    if (first < 0) return std::nullopt;
    return bytes.substr(static_cast<size_t>(first), static_cast<size_t>(end - first));
}

std::optional<ParsedRequest> parseRequestLine(std::string_view line) {
    if (!cli::jsonNestingWithin(line, MAX_REQUEST_NESTING)) return std::nullopt;
    auto doc = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto* method = member(doc, "method");
    if (!method || !method->is_string()) return std::nullopt;
    auto id = RpcId::fromJSON(member(doc, "id"));
    if (!id) return std::nullopt;

    ParsedRequest req{std::move(*id), method->get<std::string>(), LANE_HEAVY,
                      nlohmann::json::object(), std::nullopt};
    if (auto lane = intVal(member(doc, "lane")))
        req.lane = routeLane(*lane);
    else
        req.lane = inferLane(req.method);
    if (auto it = doc.find("params"); it != doc.end() && it->is_object())
        req.params = std::move(*it);
    req.timeoutMs = intVal(member(doc, "timeoutMs"));
    return req;
}

namespace {

// A cursor over a ping line's few tokens; every step fails once one has.
struct PingScan {
    std::string_view s;
    size_t at = 0;
    void space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    bool take(std::string_view token) {
        space();
        if (s.substr(at, token.size()) != token) return false;
        at += token.size();
        return true;
    }
    // An integer as JSON writes it shortest: no plus, no leading zero, no fraction or exponent,
    // and few enough digits to fit.
    std::optional<int64_t> integer() {
        space();
        const bool negative = at < s.size() && s[at] == '-';
        if (negative) ++at;
        const size_t digits = at;
        int64_t v = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - digits < 18)
            v = v * 10 + (s[at++] - '0');
        const size_t n = at - digits;
        if (n == 0 || (s[digits] == '0' && (n > 1 || negative))) return std::nullopt;
        if (at < s.size() &&
            ((s[at] >= '0' && s[at] <= '9') || s[at] == '.' || s[at] == 'e' || s[at] == 'E'))
            return std::nullopt;
        return negative ? -v : v;
    }
};

}  // namespace

std::optional<int64_t> plainPingId(std::string_view line) {
    PingScan scan{line};
    if (!scan.take("{")) return std::nullopt;
    std::optional<int64_t> id;
    bool method = false, jsonrpc = false;
    for (int member = 0; member < 3; ++member) {
        if (member > 0 && !scan.take(",")) break;
        if (!id && scan.take("\"id\"")) {
            if (!scan.take(":")) return std::nullopt;
            id = scan.integer();
            if (!id) return std::nullopt;
        } else if (!method && scan.take("\"method\"")) {
            if (!scan.take(":") || !scan.take("\"ping\"")) return std::nullopt;
            method = true;
        } else if (!jsonrpc && scan.take("\"jsonrpc\"")) {
            if (!scan.take(":") || !scan.take("\"2.0\"")) return std::nullopt;
            jsonrpc = true;
        } else {
            return std::nullopt;
        }
    }
    if (!id || !method || !scan.take("}")) return std::nullopt;
    scan.space();
    if (scan.at != line.size()) return std::nullopt;
    return id;
}

std::string pingReplyLine(int64_t id, double ms, int64_t pid, int64_t uptimeMs) {
    const std::string msText = cli::serializeJSON(roundMs(ms)).value_or(std::string("0"));
    std::string line;
    line.reserve(128);
    line += "{\"jsonrpc\":\"2.0\",\"id\":";
    line += std::to_string(id);
    line += ",\"lane\":0,\"ms\":";
    line += msText;
    line += ",\"result\":{\"ok\":true,\"pid\":";
    line += std::to_string(pid);
    line += ",\"pong\":true,\"uptimeMs\":";
    line += std::to_string(uptimeMs);
    line += "}}\n";
    return line;
}

bool LineFramer::feed(const char* data, size_t size,
                      const std::function<void(std::string_view)>& onLine) {
    return feedUntil(data, size, [&](std::string_view line) {
               onLine(line);
               return true;
           }) != Outcome::TooLong;
}

LineFramer::Outcome LineFramer::feedUntil(const char* data, size_t size,
                                          const std::function<bool(std::string_view)>& onLine) {
    if (!pending_.empty()) {
        pending_.append(data, size);
        return resume(onLine);
    }
    // Lines wholly inside this chunk are handed on without being copied.
    size_t pos = 0;
    while (pos < size) {
        const void* nl = std::memchr(data + pos, '\n', size - pos);
        if (!nl) break;
        const size_t at = static_cast<const char*>(nl) - data;
        const bool more = onLine(std::string_view(data + pos, at - pos));
        pos = at + 1;
        if (!more) {
            pending_.assign(data + pos, size - pos);
            scanned_ = 0;
            return Outcome::Held;
        }
    }
    pending_.assign(data + pos, size - pos);
    scanned_ = pending_.size();
    return pending_.size() <= MAX_PENDING_LINE_BYTES ? Outcome::Done : Outcome::TooLong;
}

LineFramer::Outcome LineFramer::resume(const std::function<bool(std::string_view)>& onLine) {
    size_t start = 0;
    size_t from = scanned_;
    while (from < pending_.size()) {
        const void* nl = std::memchr(pending_.data() + from, '\n', pending_.size() - from);
        if (!nl) break;
        const size_t at = static_cast<const char*>(nl) - pending_.data();
        const bool more = onLine(std::string_view(pending_.data() + start, at - start));
        start = at + 1;
        from = start;
        if (!more) {
            pending_.erase(0, start);
            scanned_ = 0;
            return Outcome::Held;
        }
    }
    pending_.erase(0, start);
    scanned_ = pending_.size();
    return pending_.size() <= MAX_PENDING_LINE_BYTES ? Outcome::Done : Outcome::TooLong;
}

bool LineFramer::releaseIfLarge() {
    constexpr size_t KEPT_BYTES = size_t{1} << 20;
    if (pending_.capacity() <= KEPT_BYTES || pending_.size() > KEPT_BYTES / 2) return false;
    pending_.shrink_to_fit();
    return true;
}

bool requestLineCostWithin(std::string_view line) {
    // Each value but the first follows a comma or opens a container, so these bound the count.
    size_t values = 0;
    return cli::forEachStructuralByte(line, [&](char c) {
        return !(c == ',' || c == '[' || c == '{') || ++values <= MAX_REQUEST_VALUES;
    });
}

nlohmann::json resultReply(const RpcId& id, int lane, double ms, const BackendResult& result) {
    nlohmann::json reply = {
        {"jsonrpc", "2.0"}, {"id", id.toJSON()}, {"lane", lane}, {"ms", roundMs(ms)}};
    if (result.ok) {
        reply["result"] = result.data;
    } else {
        reply["error"] = {{"code", JSONRPC_SERVER_ERROR},
                          {"reason", result.reason.value_or("unavailable")},
                          {"message", result.errorMessage.value_or("Failed")},
                          {"data", result.data}};
    }
    return reply;
}

std::optional<std::string> resultReplyLine(const RpcId& id, int lane, double ms,
                                           const BackendResult& result) {
    auto data = cli::serializeJSON(result.data);
    if (!data) return std::nullopt;
    auto idText = cli::serializeJSON(id.toJSON());
    auto msText = cli::serializeJSON(roundMs(ms));
    if (!idText || !msText) return std::nullopt;
    std::string line;
    line.reserve(data->size() + idText->size() + 96);
    line += "{\"jsonrpc\":\"2.0\",\"id\":";
    line += *idText;
    line += ",\"lane\":";
    line += std::to_string(lane);
    line += ",\"ms\":";
    line += *msText;
    if (result.ok) {
        line += ",\"result\":";
        line += *data;
    } else {
        auto reason = cli::serializeJSON(result.reason.value_or("unavailable"));
        auto message = cli::serializeJSON(result.errorMessage.value_or("Failed"));
        if (!reason || !message) return std::nullopt;
        line += ",\"error\":{\"code\":";
        line += std::to_string(JSONRPC_SERVER_ERROR);
        line += ",\"reason\":";
        line += *reason;
        line += ",\"message\":";
        line += *message;
        line += ",\"data\":";
        line += *data;
        line += '}';
    }
    line += "}\n";
    return line;
}

nlohmann::json queueErrorReply(const RpcId& id, int lane, double ms, std::string_view reason,
                               std::string_view message) {
    return {{"jsonrpc", "2.0"},
            {"id", id.toJSON()},
            {"lane", lane},
            {"ms", roundMs(ms)},
            {"error", {{"code", JSONRPC_SERVER_ERROR}, {"reason", reason}, {"message", message}}}};
}

}  // namespace trel::daemon
