#pragma once
// Node records: the fifteen attributes a tree walk needs of one element, read with one
// multiple-attribute request (one exchange, one counted message) and converted as the single
// readers convert them. Any thread; records are plain values and go stale as the application
// changes.

#include <optional>
#include <string>
#include <vector>

#include "platform/ax.h"

namespace trel::ax {

struct NodeAttrs {
    std::string role;
    bool enabled = true;  // true when AXEnabled is missing
    // AXEnabled as read; nothing when it is missing.
    std::optional<bool> enabledRead;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> value;
    std::optional<std::string> help;
    std::optional<std::string> placeholder;
    std::optional<platform::AXElement> titleUIElement;
    std::optional<platform::AXPoint> position;
    std::optional<platform::AXSize> size;
    std::vector<platform::AXElement> children;
    std::optional<bool> selected;
    std::optional<std::string> identifier;
    std::optional<bool> expanded;
    // The only field a holder may replace.
    std::optional<std::string> subrole;

    // The label: title, description, value (first 80 characters) unless the value is hidden,
    // help, placeholder, then the caption read live; "" when none. Whether the value is hidden
    // (axValueHidden) is decided for text-entry roles and for every node with a value; the
    // caption is read once at most (two counted requests).
    struct Labelled {
        std::string label;
        bool valueHidden = false;
    };
    Labelled labelled() const;
    std::string label() const { return labelled().label; }
    // Value, else title, else description, with white space collapsed, cut to maxChars characters.
    std::string prose(int64_t maxChars) const;
};

// A record from raw values in NODE_ATTRS order (one per attribute; None where absent).
NodeAttrs nodeAttrs(const std::vector<platform::AXValue>& slots);

// One record. Nothing only when the element is gone (invalid element) or its application did not
// answer in time (cannot complete); any other failure, a malformed batched answer among them, falls
// back to one counted read per attribute (16 messages in all) and always gives a record.
std::optional<NodeAttrs> readNode(const platform::AXElement& element);

// What does not change while an element lives: which of its selection, expansion and text-range
// attributes are settable, and whether it answers string-for-range queries.
struct NodeStaticFacts {
    // Tags among "selected", "expanded", "selected_text_range", in that order.
    std::vector<std::string> settable;
    // ["string_for_range"] or empty.
    std::vector<std::string> parameterized;

    // Four uncounted requests; a failing request counts as "no". Callers cache the answer.
    static NodeStaticFacts read(const platform::AXElement& element);

    friend bool operator==(const NodeStaticFacts&, const NodeStaticFacts&) = default;
};

}  // namespace trel::ax
