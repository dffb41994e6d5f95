#include "backends/accessibility/search/search_roots.h"

#include "ax/call_budget.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/values.h"

namespace trel::backends {

using platform::AXElement;

const std::set<std::string, std::less<>>& WEB_AREA_BFS_PRUNED_ROLES() {
    static const std::set<std::string, std::less<>> roles{
        "AXMenuBar", "AXToolbar", "AXTabGroup", "AXSheet", "AXTable", "AXOutline", "AXList"};
    return roles;
}

std::vector<SearchNodePtr> findSearchRoots(int32_t pid, std::optional<double> deadline) {
    ax::ScopedCallBudget bounded(ax::currentCallBudget().within(deadline));
    const ax::CallBudget& budget = ax::currentCallBudget();
    const AXElement app = AXElement::application(pid);
    std::optional<AXElement> root;
    {
        ax::ScopedMessagingTimeout quick(app, SEARCH_ROOTS_APP_TIMEOUT_S);
        platform::AXValue window = ax::copyAttr(app, "AXFocusedWindow");
        if (window.isNone()) window = ax::copyAttr(app, "AXMainWindow");
        root = ax::elementOf(window);
        if (!root) {
            auto windows = ax::elementsOf(ax::copyAttr(app, "AXWindows"));
            if (!windows.empty()) root = windows.front();
        }
    }
    if (!root) root = app;

    const std::vector<AXElement> webAreas = bfsFindWebAreas<AXElement>(
        {*root}, WEB_AREA_BFS_MAX_VISITS, WEB_AREA_BFS_MAX_DEPTH, WEB_AREA_BFS_PRUNED_ROLES(),
        false, [](const AXElement& e) { return ax::axRole(e); },
        [](const AXElement& e) { return ax::axChildren(e); }, [&budget] { return budget.spent(); });
    std::vector<SearchNodePtr> roots;
    roots.reserve(webAreas.size() + 1);
    for (const AXElement& e : webAreas) roots.push_back(std::make_shared<LiveAXSearchNode>(e, pid));
    roots.push_back(std::make_shared<LiveAXSearchNode>(*root, pid));
    return roots;
}

}  // namespace trel::backends
