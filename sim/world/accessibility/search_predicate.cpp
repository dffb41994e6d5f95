// The search predicate ("AXUIElementsForSearchPredicate") as a web area answers it: the
// elements of its subtree, in document order (reversed for the previous direction), that the
// search key's roles, the search text, visibility and the limit admit. The parameter that came is
// journaled, whatever the answer.

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <unicode/unistr.h>

#include "platform/sim/codec.h"
#include "sim/world/world.h"

namespace trel::sim {

using nlohmann::json;
using platform::AXValue;

namespace {

const std::map<std::string, std::set<std::string>, std::less<>>& keyRoles() {
    static const std::map<std::string, std::set<std::string>, std::less<>> roles{
        {"AXButtonSearchKey", {"AXButton", "AXToolbarButton"}},
        {"AXLinkSearchKey", {"AXLink"}},
        {"AXTextFieldSearchKey",
         {"AXTextField", "AXTextArea", "AXSearchField", "AXSecureTextField", "AXComboBox"}},
        {"AXCheckBoxSearchKey", {"AXCheckBox"}},
        {"AXRadioGroupSearchKey", {"AXRadioGroup", "AXRadioButton"}},
        {"AXHeadingSearchKey", {"AXHeading"}},
        {"AXStaticTextSearchKey", {"AXStaticText"}},
        {"AXTableSearchKey", {"AXTable", "AXList", "AXOutline"}},
        {"AXControlSearchKey",
         {"AXButton", "AXCheckBox", "AXRadioButton", "AXTextField", "AXTextArea", "AXSearchField",
          "AXSecureTextField", "AXComboBox", "AXPopUpButton", "AXSlider", "AXLink"}},
        {"AXGraphicSearchKey", {"AXImage"}},
    };
    return roles;
}

std::string folded(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
    return out;
}

const std::string* stringIn(const platform::AXDictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.string();
}

}  // namespace

Reply World::answerSearchPredicate(const AXElement& e, Node& n, const AXValue& parameter,
                                   pid_t caller) {
    json entry = describe(e);
    entry["kind"] = "search-predicate";
    entry["predicate"] = platform::sim::encodeValue(parameter);
    record(caller, std::move(entry));

    if (auto it = n.parameterized.find(SEARCH_PREDICATE); it != n.parameterized.end())
        return Reply{AXError::Success, it->second};
    if (!n.searchPredicate) return Reply{AXError::ParameterizedAttributeUnsupported, {}};
    const platform::AXDictionary* d = parameter.dictionary();
    if (d == nullptr) return Reply{AXError::IllegalArgument, {}};

    const std::string* key = stringIn(*d, "AXSearchKey");
    const std::set<std::string>* roles = nullptr;
    if (key && *key != "AXAnyTypeSearchKey") {
        auto it = keyRoles().find(*key);
        if (it == keyRoles().end()) return Reply{AXError::Success, AXValue(platform::AXArray{})};
        roles = &it->second;
    }
    const std::string* text = stringIn(*d, "AXSearchText");
    const std::string needle = text ? folded(*text) : std::string();
    const std::string* direction = stringIn(*d, "AXDirection");
    const bool previous = direction && *direction == "AXDirectionPrevious";
    auto flag = [&](std::string_view k) {
        auto it = d->find(k);
        return it != d->end() && it->second.number() && *it->second.number() != 0;
    };
    const bool immediate = flag("AXImmediateDescendantsOnly");
    const bool visibleOnly = flag("AXVisibleOnly");
    int64_t limit = -1;
    if (auto it = d->find("AXResultsLimit"); it != d->end() && it->second.integer())
        limit = *it->second.integer();

    App* a = app(e.pid());
    std::vector<uint64_t> order;
    std::function<void(uint64_t, bool)> collect = [&](uint64_t id, bool self) {
        if (!self) order.push_back(id);
        if (self || !immediate)
            for (uint64_t c : a->nodes[id].children) collect(c, false);
    };
    collect(n.id, true);
    if (previous) std::reverse(order.begin(), order.end());

    platform::AXArray found;
    for (uint64_t id : order) {
        if (limit >= 0 && static_cast<int64_t>(found.size()) >= limit) break;
        const Node& c = a->nodes[id];
        if (roles && !roles->count(c.role)) continue;
        if (visibleOnly) {
            auto size = c.attributes.find("AXSize");
            const platform::AXSize* sz = size == c.attributes.end() ? nullptr : size->second.size();
            if (!sz || !(sz->width > 0) || !(sz->height > 0)) continue;
        }
        if (!needle.empty()) {
            // A password field's text is nobody's to search, as on the Mac.
            const bool secure = c.role == "AXSecureTextField" || c.subrole == "AXSecureTextField";
            bool hit = false;
            for (const char* name : {"AXTitle", "AXDescription", "AXValue"}) {
                if (secure && std::string_view(name) == "AXValue") continue;
                auto attr = c.attributes.find(name);
                if (attr != c.attributes.end() && attr->second.string() &&
                    folded(*attr->second.string()).find(needle) != std::string::npos) {
                    hit = true;
                    break;
                }
            }
            if (!hit) continue;
        }
        found.emplace_back(AXElement(a->pid, id));
    }
    return Reply{AXError::Success, AXValue(std::move(found))};
}

}  // namespace trel::sim
