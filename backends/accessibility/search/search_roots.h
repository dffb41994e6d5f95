#pragma once
// Where a search looks in one application: every web area of its current window, found by a
// small breadth-first search, then the window itself. Web areas come first because web content
// answers the search predicate there; the window last so that native controls are still covered.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backends/accessibility/search/search_node.h"

namespace trel::backends {

inline constexpr int64_t WEB_AREA_BFS_MAX_VISITS = 120;
inline constexpr int64_t WEB_AREA_BFS_MAX_DEPTH = 8;
inline constexpr float SEARCH_ROOTS_APP_TIMEOUT_S = 0.25f;

// Large subtrees that never hold page content; not entered (a tab group is looked behind only
// when nothing else was found).
const std::set<std::string, std::less<>>& WEB_AREA_BFS_PRUNED_ROLES();

// The roots for a process: its web areas in breadth-first order, then its focused window (else
// its main window, else its first window, else the application element). Never empty. Bounded by
// 120 examined elements, 8 levels, and a 0.25 s time-out on the application element.
// With a deadline (platform clock), and under the call budget in force, no request is made once
// it has passed, and each waits at most the time left.
std::vector<SearchNodePtr> findSearchRoots(int32_t pid,
                                           std::optional<double> deadline = std::nullopt);

// The web areas under `roots`, in the order found; web areas are not entered. At most `maxVisits`
// queue entries are examined, tab buttons behind a tab group not counting; `stop`, when given, is
// asked between every two requests (before each role read and each children read) and ends the
// search with what it found.
template <class Node>
std::vector<Node> bfsFindWebAreas(const std::vector<Node>& roots, int64_t maxVisits,
                                  int64_t maxDepth,
                                  const std::set<std::string, std::less<>>& prunedRoles,
                                  bool stopAtFirst,
                                  const std::function<std::string(const Node&)>& roleOf,
                                  const std::function<std::vector<Node>(const Node&)>& childrenOf,
                                  const std::function<bool()>& stop = nullptr) {
    auto isTabControl = [](const std::string& role) {
        return role == "AXRadioButton" || role == "AXTab" || role == "AXButton";
    };
    std::vector<Node> found;
    std::vector<std::pair<Node, int64_t>> tabGroups;
    int64_t visits = 0;
    std::deque<std::pair<Node, int64_t>> queue;
    for (const Node& r : roots) queue.emplace_back(r, 0);
    while (!queue.empty() && visits < maxVisits && !(stop && stop())) {
        auto [node, depth] = std::move(queue.front());
        queue.pop_front();
        ++visits;
        const std::string role = roleOf(node);
        if (role == "AXWebArea") {
            found.push_back(node);
            if (stopAtFirst) return found;
        } else if (role == "AXTabGroup") {
            if (depth < maxDepth) tabGroups.emplace_back(node, depth);
        } else if (prunedRoles.count(role) == 0 && depth < maxDepth) {
            if (stop && stop()) return found;
            for (Node& child : childrenOf(node)) queue.emplace_back(std::move(child), depth + 1);
        }
    }
    if (!found.empty() || tabGroups.empty() || (stop && stop())) return found;

    std::deque<std::pair<Node, int64_t>> behind;
    for (const auto& [group, depth] : tabGroups) {
        if (stop && stop()) return found;
        for (Node& child : childrenOf(group)) {
            if (stop && stop()) return found;
            if (!isTabControl(roleOf(child))) behind.emplace_back(std::move(child), depth + 1);
        }
    }
    while (!behind.empty() && visits < maxVisits && !(stop && stop())) {
        auto [node, depth] = std::move(behind.front());
        behind.pop_front();
        ++visits;
        const std::string role = roleOf(node);
        if (role == "AXWebArea") {
            found.push_back(node);
            if (stopAtFirst) return found;
        } else if (prunedRoles.count(role) == 0 && !isTabControl(role) && depth < maxDepth) {
            if (stop && stop()) return found;
            for (Node& child : childrenOf(node)) behind.emplace_back(std::move(child), depth + 1);
        }
    }
    return found;
}

}  // namespace trel::backends
