#pragma once
// The observe server's line protocol: request lines in, one reply line out per request, the
// observation envelope and the version every observation carries. Pure except for the reply
// writer and the envelope's fresh id and time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/lines.h"

namespace trel::dump {

// The longest request line, in UTF-8 bytes, its line end not counted.
inline constexpr size_t OBSERVE_LINE_MAX = cli::INPUT_LINE_MAX;

// The copy of a value without the volatile keys ("ms", "captureMs", "observedAt", "elementId") at
// any depth.
nlohmann::json stableObservationValue(const nlohmann::json& value);
// The version of a value: the text hash of its stable form serialised with sorted keys; "invalid"
// when it cannot be serialised.
std::string observationVersion(const nlohmann::json& value);

// A request line that passed validation.
struct ObservationRequest {
    nlohmann::json id;
    nlohmann::json request;  // an object
};
// Nothing for a line that is too long, nested deeper than cli::JSON_NESTING_MAX, not a JSON
// object, without "id", or whose "request" is missing or not an object.
std::optional<ObservationRequest> parseObservationLine(std::string_view line);

// {"id":null,"result":{"status":"unavailable","reason":"invalid-request"}}
nlohmann::json invalidLineReply();

// The envelope of one observation result: the status normalised, reason and changed flags folded
// into the data, partial derived. `observationId` and `observedAtMs` are given by the caller.
nlohmann::json observationEnvelope(const nlohmann::json& id, const nlohmann::json& result,
                                   const std::string& observationId, int64_t observedAtMs);
// A fresh random UUID in canonical upper-case form.
std::string newObservationId();
// Milliseconds since the Unix epoch, truncated (the platform clock).
int64_t observationNowMs();

// The observe server's stdin is cut by the frame's bounded reader.
using ObservationLineReader = cli::BoundedLineReader;

// Writes one whole reply line (serialised, "[]" when that fails), a newline and a flush.
// Main thread.
void writeObservationLine(const nlohmann::json& value);
// Sends reply lines to `sink` instead of stdout (tests); an empty function restores stdout.
void setObservationOutput(std::function<void(std::string_view line)> sink);

}  // namespace trel::dump
