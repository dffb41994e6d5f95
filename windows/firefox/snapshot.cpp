// The snapshot op of `ffwin`: one Firefox window read without touching it: title, tab count,
// address field, and of its page the URL, title, busy state, readable text and one row per
// control, each row with the path and signature a later op names it by. Bounded by a node count,
// a depth, a time budget and the caller's limits; secure and secret-named fields never show a
// value nor the text they hold, and never give a label to a control around them.

#include <algorithm>
#include <cmath>

#include "ax/geometry.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "platform/clock.h"
#include "windows/firefox/ffwin.h"

namespace trel::windows::firefox {
namespace {

using nlohmann::json;
using platform::AXElement;

constexpr std::array<std::string_view, 14> FF_ROW_ROLES = {
    "AXLink",     "AXButton",   "AXTextField",          "AXTextArea",    "AXSearchField",
    "AXComboBox", "AXCheckBox", "AXRadioButton",        "AXPopUpButton", "AXMenuButton",
    "AXMenuItem", "AXSlider",   "AXDisclosureTriangle", "AXIncrementor"};
constexpr std::array<std::string_view, 5> GATHERING_ROLES = {"AXLink", "AXButton", "AXMenuItem",
                                                             "AXRadioButton", "AXCheckBox"};

constexpr int64_t MAX_TEXT_DEFAULT = 20000, MAX_TEXT_CAP = 60000;
constexpr int64_t MAX_ROWS_DEFAULT = 300, MAX_ROWS_CAP = 600;
constexpr int64_t WALK_MAX_NODES = 8000;
constexpr int64_t WALK_MAX_DEPTH = 80;
constexpr double WALK_BUDGET_S = 4.0;
constexpr int64_t ROW_LABEL_MAX = 160;
constexpr int64_t VALUE_LABEL_MAX = 120;
constexpr int64_t ROW_VALUE_MAX = 200;
constexpr int64_t GATHER_MAX_DEPTH = 4;
constexpr int64_t GATHER_ENOUGH = 120;

template <size_t N>
bool oneOf(std::string_view s, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += " ";
        out += parts[i];
    }
    return out;
}

void gather(const AXElement& element, int64_t depth, std::vector<std::string>& parts) {
    if (depth > GATHER_MAX_DEPTH || ax::characterCount(joined(parts)) > GATHER_ENOUGH) return;
    for (const AXElement& child : ax::axChildren(element)) {
        FFAttrs attrs = ffRead(child);
        // Nothing of a secret field, nor of what it holds, names the control around it.
        if (ffIsSecret(attrs)) continue;
        if (ffText(attrs, "AXRole") == "AXStaticText") {
            if (auto v = ffText(attrs, "AXValue")) {
                parts.push_back(*v);
                continue;
            }
        }
        if (auto t = ffText(attrs, "AXTitle")) {
            parts.push_back(*t);
            continue;
        }
        if (auto d = ffText(attrs, "AXDescription")) {
            parts.push_back(*d);
            continue;
        }
        gather(child, depth + 1, parts);
    }
}

std::string ffLabel(const AXElement& element, const FFAttrs& attrs, bool secure) {
    if (auto t = ffText(attrs, "AXTitle")) return *t;
    if (auto d = ffText(attrs, "AXDescription")) return *d;
    const std::string role = ffText(attrs, "AXRole").value_or("");
    if (!secure && oneOf(role, GATHERING_ROLES)) {
        std::vector<std::string> parts;
        gather(element, 0, parts);
        std::string text = ax::trimmedWhitespace(joined(parts));
        if (!text.empty()) return ax::firstCharacters(text, ROW_LABEL_MAX);
    }
    // A field's value is its content, never its name.
    if (!secure && !ffIsTextRole(role))
        if (auto v = ffText(attrs, "AXValue")) return ax::firstCharacters(*v, VALUE_LABEL_MAX);
    if (auto p = ffText(attrs, "AXPlaceholderValue")) return *p;
    return "";
}

struct Walk {
    int64_t nodes = 0;
    double deadline = 0;
    bool partial = false;
    std::string text;
    int64_t textCharacters = 0;
    json rows = json::array();
    int64_t maxText = 0, maxRows = 0;

    void append(const std::string& piece) {
        if (textCharacters >= maxText) return;
        if (!text.empty()) {
            text += "\n";
            ++textCharacters;
        }
        text += piece;
        textCharacters += ax::characterCount(piece);
    }

    static json row(const FFAttrs& attrs, const FFPath& path, const std::string& role,
                    const std::string& subrole, bool secretField, const std::string& label) {
        const bool secret =
            secretField || (ffIsTextRole(role) && ax::axLabelNamesSecret(label, /*textRole=*/true));
        json r = {{"path", ffPathText(path)},
                  {"sig", ffSignature(attrs)},
                  {"role", role},
                  {"label", ax::firstCharacters(label, ROW_LABEL_MAX)}};
        auto enabled = attrs.find("AXEnabled");
        r["enabled"] = enabled == attrs.end() ? true : ax::boolOf(enabled->second).value_or(true);
        if (!subrole.empty() && subrole != "AXUnknown") r["subrole"] = subrole;
        if (secret) r["secure"] = true;
        if (!secret && ffIsTextRole(role)) {
            auto value = attrs.find("AXValue");
            if (value != attrs.end())
                if (auto s = ax::rawStringOf(value->second))
                    r["value"] = ax::firstCharacters(*s, ROW_VALUE_MAX);
        }
        if (role == "AXLink") {
            std::string url = ffURL(attrs);
            if (!url.empty()) r["url"] = url;
        }
        auto focused = attrs.find("AXFocused");
        if (focused != attrs.end() && ax::boolOf(focused->second).value_or(false))
            r["focused"] = true;
        return r;
    }

    void walk(const AXElement& element, const FFAttrs& attrs, const FFPath& path, int64_t depth) {
        if (nodes >= WALK_MAX_NODES || depth > WALK_MAX_DEPTH ||
            platform::clock().now() > deadline) {
            partial = true;
            return;
        }
        ++nodes;
        const std::string role = ffText(attrs, "AXRole").value_or("");
        // A secret field's text lies in its own subtree as much as in its value: none of it is
        // read.
        const bool secret = ffIsSecret(attrs);
        if (role == "AXStaticText" && !secret) {
            if (auto v = ffText(attrs, "AXValue")) {
                append(*v);
                return;
            }
        }
        std::vector<AXElement> children = secret ? std::vector<AXElement>() : ffChildren(attrs);
        if (!oneOf(role, FF_ROW_ROLES)) {
            if (children.empty()) {
                auto t = ffText(attrs, "AXTitle");
                if (!t) t = ffText(attrs, "AXDescription");
                if (t) append(*t);
                return;
            }
        } else {
            const std::string subrole = ffText(attrs, "AXSubrole").value_or("");
            const std::string label = ffLabel(element, attrs, secret);
            if (static_cast<int64_t>(rows.size()) < maxRows)
                rows.push_back(row(attrs, path, role, subrole, secret, label));
            else
                partial = true;
            if (role == "AXLink" || role == "AXButton") {
                if (!label.empty()) append(label);
                return;
            }
        }
        for (size_t j = 0; j < children.size(); ++j) {
            FFPath next = path;
            next.push_back(static_cast<int64_t>(j));
            walk(children[j], ffRead(children[j]), next, depth + 1);
        }
    }
};

int64_t limit(const json& request, const char* key, int64_t fallback, int64_t cap) {
    auto v = ffInteger(request, key);
    if (!v) return fallback;
    return std::min(*v, cap);
}

}  // namespace

json ffSnapshot(pid_t pid, const json& request) {
    auto window = ffWindow(pid, request);
    if (!window) return window.failure;
    const double start = platform::clock().now();
    const int64_t maxText = limit(request, "maxText", MAX_TEXT_DEFAULT, MAX_TEXT_CAP);
    const int64_t maxRows = limit(request, "maxRows", MAX_ROWS_DEFAULT, MAX_ROWS_CAP);
    const FFAttrs windowAttrs = ffRead(window->element);
    auto tabs = ffTabCount(window->element);
    json reply = {{"ok", true},
                  {"windowId", window->id},
                  {"title", ffText(windowAttrs, "AXTitle").value_or("")},
                  {"tabs", tabs ? *tabs : -1}};
    if (auto field = ffFind(window->element, FF_URLBAR_DEPTH, "urlbar-input")) {
        // The address as typed, untrimmed; its value is a web address, never a secret.
        reply["address"] = ax::rawStringOf(ax::copyAttr(field->element, "AXValue")).value_or("");
    }
    auto area = ffWebArea(window->element);
    if (!area) {
        reply["url"] = "";
        reply["text"] = "";
        reply["rows"] = json::array();
        reply["noPage"] = true;
        return reply;
    }
    reply["url"] = ffURL(area->attrs);
    reply["pageTitle"] = ffText(area->attrs, "AXTitle").value_or("");
    reply["busy"] = ax::boolOf(ax::copyAttr(area->element, "AXElementBusy")).value_or(false);
    Walk walk;
    walk.deadline = start + WALK_BUDGET_S;
    walk.maxText = std::max<int64_t>(maxText, 0);
    walk.maxRows = std::max<int64_t>(maxRows, 0);
    std::vector<AXElement> children = ffChildren(area->attrs);
    for (size_t i = 0; i < children.size(); ++i) {
        FFPath path = area->path;
        path.push_back(static_cast<int64_t>(i));
        walk.walk(children[i], ffRead(children[i]), path, 1);
    }
    reply["text"] = ax::firstCharacters(walk.text, walk.maxText);
    reply["rows"] = std::move(walk.rows);
    reply["partial"] = walk.partial;
    reply["stats"] = {{"nodes", walk.nodes},
                      {"ms", ax::round1((platform::clock().now() - start) * 1000.0)}};
    return reply;
}

}  // namespace trel::windows::firefox
