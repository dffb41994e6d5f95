#pragma once
// The wall-time bound of one call: a deadline on the platform clock and a stop flag (a cancelled
// request). While a budget is in force on a thread, the readers of this library ask nothing more
// once it is spent, and each request they make waits at most the time left: the messaging
// time-out in force on the element, cut to it. A call over a slow or hung application so ends
// within its budget, its reads before any loop included, and stops within one request of a
// cancel. Budgets are values (copy freely, any thread); the one in force belongs to its thread.

#include <functional>
#include <optional>

#include "ax/messaging_timeout.h"
#include "platform/ax.h"

namespace trel::ax {

// The shortest time-out a request is given: 0 would mean the platform's default instead.
inline constexpr float BUDGET_MIN_TIMEOUT_S = 0.001f;

class CallBudget {
  public:
    // Unbounded and never stopped.
    CallBudget() = default;
    // `deadline` in platform-clock seconds (none: no bound); `stopped`, when given, is asked
    // before every request.
    explicit CallBudget(std::optional<double> deadline, std::function<bool()> stopped = nullptr);

    const std::optional<double>& deadline() const { return deadline_; }
    bool expired() const;
    bool stopped() const { return stopped_ && stopped_(); }
    bool spent() const { return expired() || stopped(); }
    // Seconds until the deadline, 0 once it has passed; infinity without one.
    double secondsLeft() const;
    // `seconds` cut to the time left, but never below BUDGET_MIN_TIMEOUT_S.
    float cut(float seconds) const;
    // The same budget with the earlier of its deadline and `other`.
    CallBudget within(std::optional<double> other) const;

  private:
    std::optional<double> deadline_;
    std::function<bool()> stopped_;
};

// The budget in force on this thread: an unbounded one when none is.
const CallBudget& currentCallBudget();

// Puts `budget` in force on this thread for the scope's lifetime; the one before comes back.
class ScopedCallBudget {
  public:
    explicit ScopedCallBudget(CallBudget budget);
    ~ScopedCallBudget();
    ScopedCallBudget(const ScopedCallBudget&) = delete;
    ScopedCallBudget& operator=(const ScopedCallBudget&) = delete;

  private:
    CallBudget budget_;
    const CallBudget* previous_;
};

// For the requests made in its scope, the messaging time-out in force on the element reference
// (its own, else the system-wide one, else the platform's default) cut to the time left of the
// budget in force on this thread. Without a deadline in force it changes nothing, nor on the
// system-wide element, whose time-out every thread shares.
class BudgetedTimeout {
  public:
    explicit BudgetedTimeout(const platform::AXElement& element);

  private:
    std::optional<ScopedMessagingTimeout> scope_;
};

}  // namespace trel::ax
