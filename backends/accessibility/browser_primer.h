#pragma once
// Switching on the full web accessibility tree of Gecko browsers ("AXEnhancedUserInterface" on the
// application element), once per browser process. The record of which processes are primed, being
// primed in the background, or not Gecko browsers at all makes the common call a lock and two set
// lookups, so callers ask on every request. Nothing here switches a tree off or waits for the
// browser to build it. The lock is never held across an accessibility request. Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "dump/priming/priming.h"
#include "platform/ax.h"
#include "platform/workspace.h"

namespace trel::backends {

inline constexpr float BROWSER_PRIME_TIMEOUT_S = 0.25f;

class BrowserA11yPrimer {
  public:
    static constexpr size_t maxTracked = dump::PrimedPidRecord::maxTracked;

    BrowserA11yPrimer();
    // The process-wide primer, made on first use and never destroyed.
    static BrowserA11yPrimer& shared();

    // Judged from the bundle identifier alone: it begins with "org.mozilla." or mentions "firefox"
    // or "mozilla", in any letter case.
    static bool isGeckoBrowser(const platform::RunningApplication& app);

    // Primes unless the pid is primed, not a Gecko browser, or (async only) already being primed.
    // With async the job goes to the utility queue and the answer is whether it was queued;
    // inline, whether this call turned the switch on. `appEl` is used as given when present.
    bool primeIfNeeded(const platform::RunningApplication& app,
                       const std::optional<platform::AXElement>& appEl, bool async);
    // Sets the switch of any browser that has one (Gecko and Chromium families) now, without
    // looking at the records; records Gecko browsers as primed. True when this call turned it on.
    bool primeNow(const platform::RunningApplication& app, const platform::AXElement& appEl);
    void markPrimed(int32_t pid);

    // What the record says of a pid (for callers that report and for tests).
    bool isPrimed(int32_t pid) const;
    bool isInFlight(int32_t pid) const;
    bool isNonTarget(int32_t pid) const;
    size_t nonTargetCount() const;
    // Background jobs queued or running: the applications they talk to must outlive them.
    int pendingAsync() const;

  private:
    struct Record {
        mutable std::mutex lock;
        dump::PrimedPidRecord primed;
        std::unordered_set<int32_t> inFlight;
        std::unordered_set<int32_t> nonTarget;
    };
    // The job: true when it turned the switch on. Records through `record` while it still exists.
    static bool runJob(const std::weak_ptr<Record>& record, int32_t pid,
                       const platform::AXElement& element);

    // Jobs hold the record weakly (a primer gone before its job runs is not written to) and the
    // pending count strongly.
    const std::shared_ptr<Record> record_;
    const std::shared_ptr<std::atomic<int>> pending_;
};

}  // namespace trel::backends
