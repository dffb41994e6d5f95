#include "dump/observe/protocol.h"

#include <array>
#include <cstdio>
#include <random>

#include "ax/text.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "platform/clock.h"

namespace trel::dump {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> VOLATILE_KEYS{"ms", "captureMs", "observedAt",
                                                        "elementId"};
constexpr std::array<std::string_view, 6> ENVELOPE_STATUSES{"ok",        "partial", "unavailable",
                                                            "ambiguous", "failed",  "invalid"};

bool isVolatile(const std::string& key) {
    for (auto k : VOLATILE_KEYS)
        if (key == k) return true;
    return false;
}

std::function<void(std::string_view)>& outputSink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

// The data as an object, for folding a member into it.
json& dataObject(json& data) {
    if (!data.is_object()) data = json::object();
    return data;
}

}  // namespace

json stableObservationValue(const json& value) {
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!isVolatile(it.key())) out[it.key()] = stableObservationValue(it.value());
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value) out.push_back(stableObservationValue(v));
        return out;
    }
    return value;
}

std::string observationVersion(const json& value) {
    // Objects keep their members sorted by key, so the serialisation is deterministic.
    auto text = cli::serializeJSON(stableObservationValue(value));
    if (!text) return "invalid";
    return ax::boundedTextVersion(*text);
}

std::optional<ObservationRequest> parseObservationLine(std::string_view line) {
    if (line.size() > OBSERVE_LINE_MAX || !cli::jsonNestingWithin(line)) return std::nullopt;
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto id = parsed.find("id");
    auto request = parsed.find("request");
    if (id == parsed.end() || request == parsed.end() || !request->is_object()) return std::nullopt;
    return ObservationRequest{*id, *request};
}

json invalidLineReply() {
    return {{"id", nullptr},
            {"result", {{"status", "unavailable"}, {"reason", "invalid-request"}}}};
}

json observationEnvelope(const json& id, const json& result, const std::string& observationId,
                         int64_t observedAtMs) {
    const json none;
    auto member = [&](const char* key) -> const json& {
        if (!result.is_object()) return none;
        auto it = result.find(key);
        return it == result.end() ? none : *it;
    };
    const json& statusValue = member("status");
    std::string raw = statusValue.is_string() ? statusValue.get<std::string>() : "unavailable";
    std::string status = "ok";
    for (auto s : ENVELOPE_STATUSES)
        if (raw == s) status = raw;

    json data = result.is_object() && result.contains("data") ? result["data"] : json::object();
    const json& reason = member("reason");
    if (!reason.is_null()) dataObject(data)["reason"] = reason;
    if (raw == "changed" || raw == "unchanged") dataObject(data)["changed"] = raw == "changed";

    bool partial = true;
    if (status == "ok") {
        partial = false;
        if (data.is_object())
            if (auto it = data.find("partial"); it != data.end() && it->is_boolean())
                partial = it->get<bool>();
    }
    const json& version = member("version");
    return {{"id", id},
            {"result",
             {{"status", status},
              {"observationId", observationId},
              {"observedAt", observedAtMs},
              {"source", "trel-ax"},
              {"partial", partial},
              {"data", data},
              {"version", version.is_string() ? version : json()},
              {"reason", reason.is_string() ? reason : json()}}}};
}

std::string newObservationId() {
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<uint64_t> bits;
    uint64_t hi = bits(generator), lo = bits(generator);
    hi = (hi & ~0xF000ull) | 0x4000ull;                  // version 4
    lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);  // the RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

int64_t observationNowMs() {
    return static_cast<int64_t>(platform::clock().wallNow() * 1000.0);
}

void writeObservationLine(const json& value) {
    if (auto& sink = outputSink()) {
        std::string line = cli::jsonLine(value);
        sink(std::string_view(line).substr(0, line.size() - 1));
        return;
    }
    cli::printJSONFlush(value);
}

void setObservationOutput(std::function<void(std::string_view line)> sink) {
    outputSink() = std::move(sink);
}

}  // namespace trel::dump
