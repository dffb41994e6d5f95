#pragma once
// Window inspection: one window of another application as numbered rows the assistant can read
// and act on, with the elements behind the rows kept for the next action on that window.
// Main thread only (the observe server handles one request at a time there). Every
// accessibility message is counted by the health rule; failures are reported in the reply.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::act {

// The rows of the last inspection of one window; the four arrays are parallel (index = row "i").
struct MutationRefs {
    int64_t sequence = 0;
    int32_t pid = 0;
    std::vector<platform::AXElement> elements;
    std::vector<std::string> signatures;
    std::vector<bool> web;
    std::vector<bool> secure;
};

// Attribute name -> raw value, holding only the attributes read successfully.
using InspectedNode = std::map<std::string, platform::AXValue, std::less<>>;

// The whole inspection. Request keys "pid" and "windowId"; returns {"status":"ok", …} or
// {"status":"refused","reason":…}. Bounded by depth 20, 1,000 nodes, 160 rows, 1.5 s and the
// accessibility health limit.
nlohmann::json windowInspect(const nlohmann::json& request);

// One element's INSPECT_ATTRS (one multiple-attribute request, single reads as a fall-back
// within `deadline`, monotonic seconds); nothing for an element that is gone.
std::optional<InspectedNode> inspectNode(const platform::AXElement& element, double deadline);

// The reading strategy of inspectNode, over the reading functions it is given.
struct MultiAnswer {
    platform::AXError error = platform::AXError::Success;
    std::optional<platform::AXArray> values;
};
std::optional<InspectedNode> inspectNodeRaw(
    const std::vector<std::string>& attrs,
    const std::function<MultiAnswer(const std::vector<std::string>&)>& multi,
    const std::function<std::optional<platform::AXValue>(const std::string&)>& single,
    double deadline, const std::function<bool()>& unhealthy);

// "use", "dead" or "readEach".
std::string_view inspectMultiOutcome(platform::AXError error, std::optional<size_t> slots,
                                     size_t expected);

// (label, secure). `readCaption` is asked at most once, only when the label needs it.
std::pair<std::string, bool> inspectLabel(
    const InspectedNode& node, const std::function<std::optional<std::string>()>& readCaption);
// The text of the element named by the node's AXTitleUIElement, cut to 80 characters.
std::optional<std::string> inspectCaption(const InspectedNode& node);

// The identity text of an element: MUTATION_SIGNATURE_ATTRS joined with U+001F (five reads).
std::string mutationSignature(const platform::AXElement& element);
std::string mutationSignature(const std::array<std::optional<platform::AXValue>, 5>& raw);

bool dialogIsThreeButton(int64_t pushButtons, bool hasDefault, bool hasCancel);

}  // namespace trel::act
