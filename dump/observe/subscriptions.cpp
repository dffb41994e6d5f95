#include "dump/observe/subscriptions.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "cli/lookup.h"
#include "dump/observe/observe_state.h"
#include "dump/walker/walk_tables.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

using platform::AXElement;

constexpr std::array<std::string_view, 6> APP_NOTIFICATIONS{
    "AXFocusedWindowChanged", "AXFocusedUIElementChanged", "AXWindowCreated",
    "AXValueChanged",         "AXSelectedTextChanged",     "AXUIElementDestroyed"};
constexpr std::array<std::string_view, 4> ELEMENT_NOTIFICATIONS{
    "AXValueChanged", "AXSelectedTextChanged", "AXSelectedChildrenChanged", "AXUIElementDestroyed"};

bool subscribable(std::string_view role) {
    return cli::contains(dump::ACTIONABLE_ROLES, role) || role == "AXStaticText" ||
           role == "AXHeading";
}

void appendBounded(std::vector<AXElement>& queue, const std::vector<AXElement>& more) {
    for (const auto& e : more) {
        if (static_cast<int64_t>(queue.size()) >= OBSERVE_SUBSCRIPTION_MAX_VISITED) return;
        queue.push_back(e);
    }
}

}  // namespace

void observationNotified(const AXElement& element, const std::string&) {
    if (!element.valid() || element.pid() <= 0) return;
    ++dump::observationGenerations[element.pid()];
}

int64_t observationGeneration(int32_t pid) {
    auto it = dump::observationGenerations.find(pid);
    return it == dump::observationGenerations.end() ? 0 : it->second;
}

void removeObservedProcess(int32_t pid) {
    dump::observationObservers.erase(pid);
    dump::observationGenerations.erase(pid);
    dump::observationElements.erase(pid);
    dump::observationCache.erase(pid);
}

void pruneDeadObservedProcesses() {
    auto dead = [](int32_t pid) {
        auto app = platform::workspace().application(pid);
        return !app || app->terminated;
    };
    std::vector<int32_t> gone;
    for (const auto& [pid, observer] : dump::observationObservers)
        if (dead(pid)) gone.push_back(pid);
    for (int32_t pid : gone) removeObservedProcess(pid);
    for (auto it = dump::observationUnanswered.begin(); it != dump::observationUnanswered.end();)
        it = dead(*it) ? dump::observationUnanswered.erase(it) : std::next(it);
}

bool ensureObservationNotifications(int32_t pid, float registrationTimeout) {
    if (dump::observationObservers.count(pid)) return true;
    // Each registration that times out costs a whole messaging time-out: one is enough to know.
    if (dump::observationUnanswered.count(pid)) return false;
    if (static_cast<int64_t>(dump::observationObservers.size()) >= dump::MAX_OBSERVED_PIDS)
        removeObservedProcess(dump::observationObservers.begin()->first);
    if (!platform::ax().isProcessTrusted()) return false;
    if (dump::observationAXCallback == nullptr) dump::observationAXCallback = observationNotified;
    auto created = platform::ax().createObserver(
        pid, [](const AXElement& element, const std::string& notification) {
            if (dump::observationAXCallback) dump::observationAXCallback(element, notification);
        });
    if (!created.ok() || !created.value) return false;
    const AXElement app = AXElement::application(pid);
    std::optional<ax::ScopedMessagingTimeout> bounded;
    if (registrationTimeout > 0) bounded.emplace(app, registrationTimeout);
    int accepted = 0;
    for (auto name : APP_NOTIFICATIONS) {
        const platform::AXError e = created.value->addNotification(app, std::string(name));
        if (e == platform::AXError::CannotComplete) {
            dump::observationUnanswered.insert(pid);
            return false;
        }
        if (e == platform::AXError::Success) ++accepted;
    }
    if (accepted == 0) return false;
    dump::observationObservers[pid] = created.value;
    dump::observationGenerations[pid] = 0;
    return true;
}

void refreshObservationSubscriptions(int32_t pid) {
    auto found = dump::observationObservers.find(pid);
    if (found == dump::observationObservers.end() || !found->second) return;
    platform::AXObserver& observer = *found->second;
    for (const auto& e : dump::observationElements[pid])
        for (auto name : ELEMENT_NOTIFICATIONS)
            (void)observer.removeNotification(e, std::string(name));

    const AXElement app = AXElement::application(pid);
    std::vector<AXElement> queue;
    platform::AXValue windows = ax::copyAttr(app, "AXWindows");
    if (const auto* list = windows.array())
        for (const auto& w : *list)
            if (const auto* e = w.element()) queue.push_back(*e);
    platform::AXValue focused = ax::copyAttr(app, "AXFocusedUIElement");
    if (const auto* e = focused.element()) queue.insert(queue.begin(), *e);
    if (static_cast<int64_t>(queue.size()) > OBSERVE_SUBSCRIPTION_MAX_VISITED)
        queue.resize(OBSERVE_SUBSCRIPTION_MAX_VISITED);

    const double deadline = platform::clock().now() + OBSERVE_SUBSCRIPTION_BUDGET_S;
    std::vector<AXElement> subscribed;
    for (size_t i = 0;
         static_cast<int64_t>(i) < OBSERVE_SUBSCRIPTION_MAX_VISITED && i < queue.size() &&
         static_cast<int64_t>(subscribed.size()) < OBSERVE_MAX_SUBSCRIBED &&
         platform::clock().now() < deadline && !ax::axTreeUnhealthy();
         ++i) {
        const AXElement element = queue[i];
        if (subscribable(ax::axRole(element))) {
            int accepted = 0;
            bool unanswered = false;
            for (auto name : ELEMENT_NOTIFICATIONS) {
                const platform::AXError e = observer.addNotification(element, std::string(name));
                if (e == platform::AXError::CannotComplete) {
                    unanswered = true;
                    break;
                }
                if (e == platform::AXError::Success) ++accepted;
            }
            if (accepted > 0) subscribed.push_back(element);
            if (unanswered) break;
        }
        if (static_cast<int64_t>(queue.size()) < OBSERVE_SUBSCRIPTION_MAX_VISITED)
            appendBounded(queue, ax::axChildren(element));
    }
    dump::observationElements[pid] = std::move(subscribed);
}

}  // namespace trel::dump
