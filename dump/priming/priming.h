#pragma once
// Which application is really in front, whether an application is a web browser, and switching on
// the lazily built accessibility trees of browsers ("AXEnhancedUserInterface") and Electron
// applications ("AXManualAccessibility"). Switching on is one-way: nothing here switches a tree
// off. Accessibility calls are bounded by the messaging time-outs named below.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/ax.h"
#include "platform/workspace.h"

namespace trel::dump {

using platform::RunningApplication;

inline constexpr float FRONT_APP_QUERY_TIMEOUT_S = 0.15f;
inline constexpr float ELECTRON_PRIME_TIMEOUT_S = 0.25f;

// The attribute that makes a browser build its web tree, or nothing (Safari never needs it).
std::optional<std::string> browserLazyA11yAttribute(const std::optional<std::string>& bundleId);
// A browser of the Chromium family, whose tree builds itself lazily after the switch: callers do
// not wait for it.
bool browserA11yDebounced(const std::optional<std::string>& bundleId);
// Switches the browser's tree on; true only when this call switched it on and it stuck. Writes one
// diagnostic line when it writes the attribute. Counted reads on the application element.
bool enableBrowserA11yIfNeeded(const RunningApplication& app, const platform::AXElement& appEl);
// Switches on the tree of every running lazily built browser whose pid is not excluded (nothing
// without accessibility trust).
void primeBrowserA11y(const std::unordered_set<int32_t>& excluding);
bool isBrowserApp(const RunningApplication& app);
// The application the user works in now: the system's focused application, else the owner of the
// frontmost ordinary on-screen window, else the workspace's answer. Leaves the process-wide
// messaging time-out at 0.15 s.
std::optional<RunningApplication> liveFrontmostApplication();

// The pids a primer has switched on, oldest first, bounded at `maxTracked`: the record both the
// Electron primer and the browser primer keep. Guarded by its owner's lock.
struct PrimedPidRecord {
    static constexpr size_t maxTracked = 128;
    std::deque<int32_t> pids;
    std::unordered_set<int32_t> set;

    bool contains(int32_t pid) const { return set.count(pid) != 0; }
    // Records a pid not yet recorded; beyond `maxTracked` the oldest ones leave.
    void markPrimed(int32_t pid);
};

// Primes each Electron application once per pid, for the whole process. Thread-safe.
class ElectronA11yPrimer {
  public:
    static ElectronA11yPrimer& shared();
    static bool isElectronApp(const RunningApplication& app);
    // True when it primed (or, with async, started priming) in this call. A synchronous failure
    // leaves the pid unrecorded, so the next call tries again.
    bool primeIfNeeded(const RunningApplication& app,
                       const std::optional<platform::AXElement>& appEl, bool async);

    static constexpr size_t maxTracked = PrimedPidRecord::maxTracked;

    // Asynchronous primes started and not yet finished: a world must outlive them.
    int pendingAsync() const { return pendingAsync_.load(); }

  private:
    bool primeStep(const platform::AXElement& element, pid_t pid);
    void markPrimed(int32_t pid);

    std::mutex lock_;
    PrimedPidRecord primed_;
    std::unordered_set<int32_t> nonElectronSet_;
    std::atomic<int> pendingAsync_{0};
};

}  // namespace trel::dump
