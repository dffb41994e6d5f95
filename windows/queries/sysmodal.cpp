#include "windows/queries/sysmodal.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "ax/geometry.h"
#include "ax/messaging_timeout.h"
#include "ax/values.h"
#include "cli/output.h"
#include "platform/services.h"
#include "platform/windowserver.h"
#include "windows/list/window_rows.h"

namespace trel::windows {

using platform::AXDictionary;
using platform::AXElement;
using platform::AXRect;

bool windowBuried(const AXRect& rect, const std::vector<AXRect>& above) {
    const double minX = std::min(rect.origin.x, rect.origin.x + rect.size.width);
    const double maxX = std::max(rect.origin.x, rect.origin.x + rect.size.width);
    const double minY = std::min(rect.origin.y, rect.origin.y + rect.size.height);
    const double maxY = std::max(rect.origin.y, rect.origin.y + rect.size.height);
    for (const AXRect& r : above) {
        const double rMinX = std::min(r.origin.x, r.origin.x + r.size.width);
        const double rMaxX = std::max(r.origin.x, r.origin.x + r.size.width);
        const double rMinY = std::min(r.origin.y, r.origin.y + r.size.height);
        const double rMaxY = std::max(r.origin.y, r.origin.y + r.size.height);
        if (minX >= rMinX && maxX <= rMaxX && minY >= rMinY && maxY <= rMaxY) return true;
    }
    return false;
}

namespace {

std::optional<int32_t> memoryPressure() {
    platform::Sysctl* sysctl = platform::services().sysctl;
    if (sysctl == nullptr) return std::nullopt;
    return sysctl->int32ByName(MEMORY_PRESSURE_SYSCTL);
}

struct Owner {
    bool regular = false;
    std::string name, bundle;
};

// What the running application gives, cached per pid; the fallback name is applied per lookup so
// the pass that meets a pid first does not decide its rows.
class OwnerCache {
  public:
    Owner owner(pid_t pid, const std::string& fallbackName) {
        auto it = cache_.find(pid);
        if (it == cache_.end()) {
            Entry entry;
            if (auto app = runningApplication(pid)) {
                entry.regular = app->activationPolicy == platform::ActivationPolicy::Regular;
                entry.name = app->localizedName;
                entry.bundle = app->bundleIdentifier.value_or("");
            }
            it = cache_.emplace(pid, std::move(entry)).first;
        }
        const Entry& e = it->second;
        return Owner{e.regular, e.name.value_or(fallbackName), e.bundle};
    }

  private:
    struct Entry {
        bool regular = false;
        std::optional<std::string> name;
        std::string bundle;
    };
    std::unordered_map<pid_t, Entry> cache_;
};

nlohmann::json roundedFrame(const AXRect& r) {
    return {{"x", ax::round1(r.origin.x)},
            {"y", ax::round1(r.origin.y)},
            {"w", ax::round1(r.size.width)},
            {"h", ax::round1(r.size.height)}};
}

// Plain reads, outside the health counters: this probe must not make a later walk give up.
platform::AXValue plainRead(const AXElement& element, std::string_view attribute) {
    auto result = platform::ax().copyAttributeValue(element, attribute);
    return result.ok() ? result.value : platform::AXValue();
}

void appendAccessibilityRows(pid_t pid, nlohmann::json& rows) {
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, SYSMODAL_AX_TIMEOUT_S);
    auto windows = platform::ax().copyAttributeValue(app, "AXWindows");
    if (!windows.ok() || windows.value.array() == nullptr) return;
    std::vector<AXElement> elements;
    for (const platform::AXValue& v : *windows.value.array()) {
        if (v.element() == nullptr) return;
        elements.push_back(*v.element());
    }
    const size_t n = std::min(elements.size(), SYSMODAL_MAX_AX_WINDOWS);
    for (size_t i = 0; i < n; ++i) {
        const AXElement& window = elements[i];
        nlohmann::json row = {
            {"pid", pid},
            {"title", ax::rawStringOf(plainRead(window, "AXTitle")).value_or("")},
            {"subrole", ax::rawStringOf(plainRead(window, "AXSubrole")).value_or("")},
        };
        auto position = ax::pointOf(plainRead(window, "AXPosition"));
        auto size = ax::sizeOf(plainRead(window, "AXSize"));
        if (position && size) {
            row.update(roundedFrame(AXRect{*position, *size}));
        }
        rows.push_back(std::move(row));
    }
}

}  // namespace

void runSysModal() {
    const int32_t pressure = memoryPressure().value_or(-1);
    auto list = copyWindowRows(platform::WINDOW_LIST_ON_SCREEN_ONLY |
                               platform::WINDOW_LIST_EXCLUDE_DESKTOP_ELEMENTS);
    if (!list) {
        cli::printJSON({{"ok", false},
                        {"pressure", pressure},
                        {"windows", nlohmann::json::array()},
                        {"ax", nlohmann::json::array()}});
        return;
    }
    const pid_t self = ::getpid();
    const pid_t parent = ::getppid();

    OwnerCache owners;
    std::vector<AXRect> occluders;
    std::vector<pid_t> candidatePids;
    nlohmann::json candidates = nlohmann::json::array();
    for (const AXDictionary& entry : *list) {
        const std::optional<int64_t> layer = rowInteger(entry, platform::WINDOW_LAYER_KEY);
        const std::optional<int64_t> pid = rowInteger(entry, platform::WINDOW_OWNER_PID_KEY);
        const std::optional<double> alpha = rowNumber(entry, platform::WINDOW_ALPHA_KEY);
        const std::optional<AXRect> bounds = rowBounds(entry);

        // Opaque normal windows of regular applications hide what lies behind them.
        if (layer && *layer == 0 && pid && *pid != parent && *pid != self &&
            (!alpha || *alpha >= 0.99) && bounds &&
            owners.owner(static_cast<pid_t>(*pid), "").regular) {
            occluders.push_back(*bounds);
        }

        if (!layer || *layer < 0 || !pid || *pid == self || !bounds) continue;
        if (bounds->size.width < SYSMODAL_MIN_WIDTH || bounds->size.height < SYSMODAL_MIN_HEIGHT) {
            continue;
        }
        if (alpha && *alpha <= 0.01) continue;
        const Owner owner =
            owners.owner(static_cast<pid_t>(*pid),
                         rowString(entry, platform::WINDOW_OWNER_NAME_KEY).value_or(""));
        if (owner.regular) continue;
        // Checked against the occluders met so far only: those are the windows in front of it.
        if (*layer == 0 && windowBuried(*bounds, occluders)) continue;

        nlohmann::json row = roundedFrame(*bounds);
        row["owner"] = owner.name;
        row["bundle"] = owner.bundle;
        row["pid"] = *pid;
        row["layer"] = *layer;
        candidates.push_back(std::move(row));
        if (std::find(candidatePids.begin(), candidatePids.end(), *pid) == candidatePids.end()) {
            candidatePids.push_back(static_cast<pid_t>(*pid));
        }
        if (candidates.size() >= SYSMODAL_MAX_WINDOWS) break;
    }

    nlohmann::json axRows = nlohmann::json::array();
    if (processTrusted()) {
        const size_t n = std::min(candidatePids.size(), SYSMODAL_MAX_AX_OWNERS);
        for (size_t i = 0; i < n; ++i) appendAccessibilityRows(candidatePids[i], axRows);
    }
    cli::printJSON({{"ok", true},
                    {"pressure", pressure},
                    {"windows", std::move(candidates)},
                    {"ax", std::move(axRows)}});
}

}  // namespace trel::windows
