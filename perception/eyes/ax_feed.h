#pragma once
// The accessibility side of `eyes`: a thread of its own ("trel-eyes.ax") that observes the front
// application, gathers and classifies its notifications, decides when the next walk is due, walks
// the tree through the node cache and reports each walk as an "ax-diff" line (and, asked to, a
// "cache-check"). It announces a change of front application with a "front" line and asks the
// stream to follow the front window to another display. Everything it does to the tree happens
// on its thread; others reach it by posting blocks or through the fields under its lock.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dump/walker/node_cache.h"
#include "perception/eyes/ax_diff.h"
#include "perception/eyes/ax_notes.h"
#include "perception/eyes/emitter.h"
#include "platform/observer_token.h"
#include "platform/runloop.h"
#include "platform/workspace.h"

namespace trel::perception {

// Exit status when the accessibility trust is lost while walking.
inline constexpr int32_t EYES_EXIT_ACCESSIBILITY_LOST = 2;
// How often a browser's URL is read again without a title change, and a lazy tree asked for.
inline constexpr double EYES_URL_EVERY = 1.5;
inline constexpr double EYES_LAZY_EVERY = 2.0;
// Messaging time-out for the role and subrole read of a window note.
inline constexpr float EYES_WINDOW_NOTE_TIMEOUT_S = 0.35f;

class EyesAXFeed {
  public:
    EyesAXFeed(EyesEmitter& emitter, EyesShared& shared);
    ~EyesAXFeed();
    EyesAXFeed(const EyesAXFeed&) = delete;
    EyesAXFeed& operator=(const EyesAXFeed&) = delete;

    // Installs the activation observer and starts the feed's thread: blocks posted before run
    // first, in order, then the first walk. Once; main thread.
    void start();
    // Runs a block on the feed's thread, then reschedules the walk; before start() it waits (and
    // then runs without the reschedule). Any thread.
    void post(std::function<void()> block);
    // The stdin "refresh" request: a walk at once, a full one when asked. Any thread.
    void requestRefresh(bool full);
    // Posts the priming of every lazily built browser but the excluded pids.
    void primeBrowsers(const std::unordered_set<int32_t>& excluding);

    // The stream's display and bounds, under the feed's lock.
    void setStream(uint32_t displayID, std::optional<Rect> bounds);
    uint32_t displayID();
    std::optional<Rect> streamBounds();

    // Emits "front" for an application not announced last; pid 0 and below never. Any thread.
    void announce(const platform::RunningApplication& app);

    // Set before start(), read afterwards without the lock.
    std::function<void(uint32_t)> onDisplayChange;
    bool verifyCache = false;
    bool lazyA11y = true;
    std::optional<pid_t> pinnedPid;
    int64_t budgetMs = 600;
    int64_t totalMs = 1400;
    int maxResolves = 32;
    size_t maxNotes = 512;
    // How the process ends when trust is lost; tests replace it.
    std::function<void(int32_t)> exitProcess;

    EyesEmitter& emitter() { return emitter_; }
    EyesShared& shared() { return shared_; }

    // ---- The feed thread's own (tests call them there, or before start()) ----
    // The observer callback.
    void noted(const platform::AXElement& element, const std::string& name);
    // The walk timer's action.
    void fire();
    void reschedule();
    // One walk of the front application (or the pinned one).
    void walk(double now);

    bool wantFront = true, wantRefresh = false, wantFull = false;
    bool geometryChanged = true;
    EyesSchedule schedule;
    dump::EyesNodeCache cache;
    std::vector<std::pair<platform::AXElement, std::string>> notes;
    bool notesOverflow = false;
    std::map<std::string, int64_t> noteKinds;
    std::vector<platform::AXElement> undecidedWindows;
    int64_t droppedNotes = 0;
    std::unordered_set<uint64_t> rowIdentities;
    EyesRowsById previous;
    pid_t frontPid = 0;
    int registered = 0;
    double lastLiveAt = -1e9, lastLazyAt = 0;
    std::string lastTitle, lastURL;
    double lastURLAt = -1e9;
    // The feed thread's run loop, where the observer's source goes; set by start() (tests may set
    // it to run the feed on a queue of their own).
    std::shared_ptr<platform::Queue> loop;

  private:
    void attach(pid_t pid);
    void notifiedBy(const platform::AXElement& element, const std::string& name);
    void emitDiff(const dump::DumpCollection& dump, const platform::RunningApplication& app,
                  const std::string& title, const std::string& url, bool live, bool forceFull,
                  const std::string& trigger, int64_t notified, int64_t dirtyRects,
                  int64_t walkStartedAt, const std::map<std::string, int64_t>& kinds,
                  int64_t dropped);
    void emitCacheCheck(pid_t pid, const dump::DumpCollection& cached);

    EyesEmitter& emitter_;
    EyesShared& shared_;
    std::mutex lock_;
    std::vector<std::function<void()>> early_;
    bool running_ = false;
    pid_t announcedPid_ = 0;
    uint32_t displayID_ = 0;
    std::optional<Rect> streamBounds_;

    std::shared_ptr<platform::AXObserver> observer_;
    std::optional<platform::AXElement> appElement_;
    std::shared_ptr<platform::ObserverToken> appObserver_;
    uint64_t timerGeneration_ = 0;
    bool timerArmed_ = false;
    // Outlives the feed in callbacks still queued; they do nothing once it is gone.
    std::shared_ptr<EyesAXFeed*> self_;
};

}  // namespace trel::perception
