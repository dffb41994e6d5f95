#include "ax/call_budget.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/clock.h"

namespace trel::ax {
namespace {

const CallBudget& unbounded() {
    static const CallBudget* none = new CallBudget();
    return *none;
}

thread_local const CallBudget* inForce = nullptr;

}  // namespace

CallBudget::CallBudget(std::optional<double> deadline, std::function<bool()> stopped)
    : deadline_(deadline), stopped_(std::move(stopped)) {}

bool CallBudget::expired() const {
    return deadline_ && platform::clock().now() >= *deadline_;
}

double CallBudget::secondsLeft() const {
    if (!deadline_) return std::numeric_limits<double>::infinity();
    return std::max(0.0, *deadline_ - platform::clock().now());
}

float CallBudget::cut(float seconds) const {
    const double left = secondsLeft();
    const double bounded = std::min(static_cast<double>(seconds), left);
    return std::max(BUDGET_MIN_TIMEOUT_S, static_cast<float>(bounded));
}

CallBudget CallBudget::within(std::optional<double> other) const {
    CallBudget out = *this;
    if (other && (!out.deadline_ || *other < *out.deadline_)) out.deadline_ = other;
    return out;
}

const CallBudget& currentCallBudget() {
    return inForce ? *inForce : unbounded();
}

ScopedCallBudget::ScopedCallBudget(CallBudget budget)
    : budget_(std::move(budget)), previous_(inForce) {
    inForce = &budget_;
}

ScopedCallBudget::~ScopedCallBudget() {
    inForce = previous_;
}

BudgetedTimeout::BudgetedTimeout(const platform::AXElement& element) {
    const CallBudget& budget = currentCallBudget();
    // The system-wide element's time-out is every thread's: it is not changed for one call.
    if (!budget.deadline() || element.isSystemWide()) return;
    float inForceSeconds = messagingTimeoutSet(element);
    if (!(inForceSeconds > 0))
        inForceSeconds = messagingTimeoutSet(platform::AXElement::systemWide());
    if (!(inForceSeconds > 0)) inForceSeconds = platform::AX_DEFAULT_MESSAGING_TIMEOUT;
    const float cut = budget.cut(inForceSeconds);
    // Left as it is when the time left is no shorter: nothing to put back.
    if (cut < inForceSeconds) scope_.emplace(element, cut);
}

}  // namespace trel::ax
