#include "windows/list/window_list.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ax/geometry.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/output.h"
#include "platform/services.h"
#include "platform/windowserver.h"
#include "windows/displays/displays.h"
#include "windows/list/window_rows.h"
#include "windows/window_limits.h"

namespace trel::windows {

using platform::AXDictionary;

bool windowsAxProbeRequested(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--no-ax-probe") == args.end();
}

bool windowRowKept(std::optional<int64_t> layer, bool onScreen, std::optional<double> alpha,
                   const std::string& title, double width, double height, double minSide) {
    if (!layer || *layer != 0) return false;
    if (onScreen) {
        if (alpha && *alpha <= 0.01) return false;
    } else if (ax::trimmedWhitespace(title).empty()) {
        return false;
    }
    return width >= minSide && height >= minSide;
}

bool windowsMayProbeMinimized(bool axProbe, bool trusted, bool bridge) {
    return axProbe && trusted && bridge;
}

std::vector<size_t> windowsFrontToBack(const std::vector<int64_t>& all,
                                       const std::vector<int64_t>& onScreen) {
    std::unordered_map<int64_t, size_t> rank;
    for (size_t i = 0; i < onScreen.size(); ++i) rank.emplace(onScreen[i], i);
    std::vector<size_t> ranked, rest;
    for (size_t i = 0; i < all.size(); ++i) (rank.count(all[i]) ? ranked : rest).push_back(i);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](size_t a, size_t b) { return rank.at(all[a]) < rank.at(all[b]); });
    ranked.insert(ranked.end(), rest.begin(), rest.end());
    return ranked;
}

namespace {

std::vector<int64_t> windowNumbers(const std::vector<AXDictionary>& rows) {
    std::vector<int64_t> numbers;
    numbers.reserve(rows.size());
    for (const AXDictionary& row : rows) {
        numbers.push_back(rowInteger(row, platform::WINDOW_NUMBER_KEY).value_or(0));
    }
    return numbers;
}

struct OwnerFacts {
    std::string name, bundle;
};

// Per-run caches, keyed by pid.
class WindowListRun {
  public:
    const OwnerFacts& appInfo(pid_t pid) {
        auto it = owners_.find(pid);
        if (it != owners_.end()) return it->second;
        OwnerFacts facts;
        if (auto app = runningApplication(pid)) {
            facts.name = app->localizedName.value_or("");
            facts.bundle = app->bundleIdentifier.value_or("");
        }
        return owners_.emplace(pid, std::move(facts)).first->second;
    }

    // The ids of the pid's accessibility windows that report themselves minimised.
    const std::unordered_set<uint32_t>& minimizedIDs(pid_t pid) {
        auto it = minimized_.find(pid);
        if (it != minimized_.end()) return it->second;
        std::unordered_set<uint32_t> ids;
        for (const ax::FreshWindow& window : ax::freshAXWindows(pid)) {
            if (ax::boolOf(ax::copyAttr(window.element, "AXMinimized")).value_or(false)) {
                ids.insert(window.id);
            }
        }
        return minimized_.emplace(pid, std::move(ids)).first->second;
    }

  private:
    std::unordered_map<pid_t, OwnerFacts> owners_;
    std::unordered_map<pid_t, std::unordered_set<uint32_t>> minimized_;
};

bool screenCaptureGranted() {
    platform::Permissions* permissions = platform::services().permissions;
    return permissions != nullptr && permissions->preflightScreenCaptureAccess();
}

}  // namespace

void runWindows(bool axProbe) {
    const bool titles = screenCaptureGranted();
    const std::vector<ActiveDisplay> displays = activeDisplays();

    std::optional<std::vector<AXDictionary>> all = copyWindowRows(platform::WINDOW_LIST_ALL);
    if (!all) {
        cli::printJSON({{"ok", false},
                        {"error", "cgwindowlist-failed"},
                        {"axTrusted", processTrusted()},
                        {"titles", titles},
                        {"windows", nlohmann::json::array()}});
        return;
    }
    const std::vector<AXDictionary> onScreen =
        copyWindowRows(platform::WINDOW_LIST_ON_SCREEN_ONLY).value_or(std::vector<AXDictionary>{});
    const std::vector<size_t> order =
        windowsFrontToBack(windowNumbers(*all), windowNumbers(onScreen));

    const bool trusted = processTrusted();
    const bool probe = windowsMayProbeMinimized(axProbe, trusted, ax::axGetWindowFn != nullptr);

    WindowListRun run;
    nlohmann::json rows = nlohmann::json::array();
    for (size_t index : order) {
        const AXDictionary& entry = (*all)[index];
        const bool entryOnScreen = rowBool(entry, platform::WINDOW_IS_ONSCREEN_KEY).value_or(false);
        std::optional<platform::AXRect> bounds = rowBounds(entry);
        if (!bounds) continue;
        const std::string title = rowString(entry, platform::WINDOW_NAME_KEY).value_or("");
        if (!windowRowKept(rowInteger(entry, platform::WINDOW_LAYER_KEY), entryOnScreen,
                           rowNumber(entry, platform::WINDOW_ALPHA_KEY), title, bounds->size.width,
                           bounds->size.height, windows::WINDOW_MIN_SIDE)) {
            continue;
        }
        std::optional<int64_t> pid = rowInteger(entry, platform::WINDOW_OWNER_PID_KEY);
        if (!pid) continue;

        const OwnerFacts& owner = run.appInfo(static_cast<pid_t>(*pid));
        std::string app = owner.name;
        if (app.empty()) app = rowString(entry, platform::WINDOW_OWNER_NAME_KEY).value_or("");
        const int64_t id = rowInteger(entry, platform::WINDOW_NUMBER_KEY).value_or(0);
        nlohmann::json row = {
            {"app", app},
            {"bundle", owner.bundle},
            {"pid", *pid},
            {"title", title},
            {"x", ax::round1(bounds->origin.x)},
            {"y", ax::round1(bounds->origin.y)},
            {"w", ax::round1(bounds->size.width)},
            {"h", ax::round1(bounds->size.height)},
            {"display", displayIDFor(*bounds, displays)},
            {"z", rows.size()},
            {"id", id},
            {"onScreen", entryOnScreen},
        };
        if (probe && !entryOnScreen && id >= 1) {
            row["minimized"] =
                run.minimizedIDs(static_cast<pid_t>(*pid)).count(static_cast<uint32_t>(id)) > 0;
        }
        rows.push_back(std::move(row));
    }
    cli::printJSON({{"ok", true},
                    {"axTrusted", trusted},
                    {"titles", titles},
                    {"windows", std::move(rows)},
                    {"displays", displayRows()}});
}

}  // namespace trel::windows
