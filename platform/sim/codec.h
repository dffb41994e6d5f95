#pragma once
// The one codec of AX values, for world files and the wire alike. JSON strings, integers,
// floats, Booleans, null and arrays map to the kinds of the same name; every other kind is a
// tagged object with exactly one key ({"point":[x,y]}, {"element":…}, …; sim/README.md lists
// them). Only the form of an element differs: [pid,id] on the wire, a name in world files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio_output.h"
#include "platform/ax.h"
#include "platform/base64.h"
#include "platform/result.h"

namespace trel::platform::sim {

// Resolves the payload of an {"element":…} tag; absent when it names no element.
using ElementDecoder = std::function<std::optional<AXElement>(const nlohmann::json& payload)>;

nlohmann::json encodeElement(const AXElement& element);
// [pid,id] with a non-negative pid and id; absent otherwise.
std::optional<AXElement> decodeElement(const nlohmann::json& j);

nlohmann::json encodeValue(const AXValue& value);
// Wire form: elements as [pid,id]. Errors say what is wrong with which part.
Result<AXValue> decodeValue(const nlohmann::json& j);
Result<AXValue> decodeValue(const nlohmann::json& j, const ElementDecoder& elements);

using platform::base64Decode;
using platform::base64Encode;
std::string hexEncode(std::string_view bytes);
std::optional<std::string> hexDecode(std::string_view text);

// Fields of a request or answer, by type; the fallback when absent or of another type (these
// never throw, unlike json::value).
bool boolField(const nlohmann::json& object, std::string_view key, bool fallback);
std::string stringField(const nlohmann::json& object, std::string_view key,
                        std::string_view fallback = {});
std::optional<int64_t> intField(const nlohmann::json& object, std::string_view key);
std::optional<double> numberField(const nlohmann::json& object, std::string_view key);
// The field itself, or null.
const nlohmann::json& field(const nlohmann::json& object, std::string_view key);

// A field that is an unsigned 32-bit integer; a list of them (absent when any entry is not one).
std::optional<uint32_t> u32Field(const nlohmann::json& object, std::string_view key);
std::optional<std::vector<uint32_t>> u32ListField(const nlohmann::json& object,
                                                  std::string_view key);

// The property objects (audio devices, cameras): a request of `op` on an object's property at
// an address, and its answer's error code ("err"; `unknown` when it has none). A successful
// answer's value ("v") goes to `out`; one without a usable value gives `unknown` instead.
nlohmann::json propertyRequest(std::string_view op, uint32_t object,
                               const AudioPropertyAddress& address);
int32_t propertyError(const nlohmann::json& answer, int32_t unknown);
int32_t answeredU32(const nlohmann::json& answer, int32_t noError, int32_t unknown, uint32_t& out);
int32_t answeredIds(const nlohmann::json& answer, int32_t noError, int32_t unknown,
                    std::vector<uint32_t>& out);

// Compact JSON on one line. Text that is not valid UTF-8 is replaced, never thrown over.
std::string dumpLine(const nlohmann::json& j);

}  // namespace trel::platform::sim
