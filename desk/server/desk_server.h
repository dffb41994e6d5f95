#pragma once
// The desk server: its state, the request line handler, replies and events, the status report,
// and the start and stop of a desk that parks in the corner. One object per process, touched only
// on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/display/virtual_display.h"
#include "platform/ax.h"
#include "platform/display_arrangement.h"
#include "platform/observer_token.h"
#include "platform/runloop.h"
#include "platform/workspace.h"

namespace trel::desk {

// The longest request line, in UTF-8 bytes.
inline constexpr size_t DESK_LINE_MAX = 65536;
// Lines kept while the server does not accept requests yet.
inline constexpr size_t DESK_PENDING_MAX = 64;
inline constexpr double DESK_ONLINE_TARGET_MS = 1500.0;
// A stop may take this long to give everything back before the exit gate ends the process: four
// quit waits and a margin.
inline constexpr double DESK_EXIT_FALLBACK_S = 25.0;
// Teardown's own bound, inside the exit gate's with a second to spare for the strip and the last
// lines: past it, a launch in flight is left to the ledger and a polite quit is not waited for.
inline constexpr double DESK_TEARDOWN_WAIT_S = DESK_EXIT_FALLBACK_S - 1.0;
// The run-loop slices of teardown's wait for launches in flight.
inline constexpr double DESK_LAUNCH_FLIGHT_SLICE_S = 0.05;
// Exit statuses of `desk`.
inline constexpr int DESK_EXIT_OK = 0;
inline constexpr int DESK_EXIT_ALREADY_RUNNING = 3;
inline constexpr int DESK_EXIT_DISPLAYS_ASLEEP = 4;
// The lifecycle's waits, in seconds.
inline constexpr double DESK_WAKE_POLL_S = 0.25;
inline constexpr double DESK_WOKE_DELAY_S = 1.0;
inline constexpr double DESK_ONLINE_WAIT_S = 2.0;
inline constexpr double DESK_ONLINE_STEP_S = 0.01;
inline constexpr double DESK_RELEASE_POLL_S = 0.25;
inline constexpr double DESK_RELEASE_WAIT_S = 1800.0;
inline constexpr double DESK_STOP_RELEASE_WAIT_S = 15.0;
inline constexpr double DESK_LET_GO_WAIT_S = 0.3;
inline constexpr double DESK_LET_GO_STEP_S = 0.02;
// The strip's serial number is drawn from 1 to this.
inline constexpr uint32_t DESK_SERIAL_MAX = 2147483646;

struct DeskColumn {
    std::string task;
    std::vector<uint32_t> windows;
};

struct DeskOwned {
    int32_t pid = 0;
    std::string bundleId;
    double launchedAt = 0;
    std::set<uint32_t> windows;
    std::string task;
};

struct DeskHanded {
    int32_t pid = 0;
    uint32_t windowId = 0;
    platform::AXRect frame;
    std::string bundleId;
};

// A launch asked for whose product is not settled yet. It is in the ledger before the request
// goes out, so a desk that ends or is killed before the completion comes still leaves word to
// end the process the launch produces.
struct DeskPendingLaunch {
    std::string bundleId;
    // Wall clock, seconds since 1970.
    double requestedAt = 0;
    // The bundle's processes when it was asked for: none of them is the launch's product.
    std::vector<int32_t> runningPids;

    // This desk's own launch, whose completion is still to come; false for one carried over from
    // a recovered ledger, which has none.
    bool inFlight = false;
    nlohmann::json id;
    std::set<int32_t> before;
    std::optional<std::string> task;
    double begin = 0;
    // The completion, once it came.
    bool completed = false;
    std::optional<platform::RunningApplication> app;
    std::optional<std::string> error;
};

class DeskServer {
  public:
    // Where lines go (one JSON value each; the writer flushes) and how the process ends at once.
    struct Io {
        std::function<void(const nlohmann::json&)> write;
        std::function<void(int)> exitNow;
        // A fresh `display-power` reading from a child process; nothing when none answers.
        std::function<std::optional<nlohmann::json>()> childDisplayPower;
        // Blocks the calling thread (the settle loop's steps); empty: the real sleep.
        std::function<void(double seconds)> sleep;
    };

    DeskServer(std::optional<std::string> ledgerPath, Io io);
    ~DeskServer();
    DeskServer(const DeskServer&) = delete;
    DeskServer& operator=(const DeskServer&) = delete;

    // One request line (its end removed); `oversized`: it was longer than DESK_LINE_MAX and its
    // text is gone. A line that comes while a request or the stop sequence runs the run loop
    // (waiting for an application to quit or the strip to go) is handled once that returns.
    void handle(std::string_view line, bool oversized = false);
    // The payload with "id" set to the request's and "ok" added as true when it has none.
    void reply(const nlohmann::json& id, nlohmann::json payload);
    void event(nlohmann::json payload);
    nlohmann::json status();

    // Lifecycle (desk/lifecycle/). Main thread.
    // Starts at once, or first waits (returning at once) while the user's displays sleep and a
    // strip could be made; gives up with exit status 4 after `wakeTimeout` seconds.
    void startWhenAwake(int64_t width, int64_t height, bool forceFallback, double wakeTimeout);
    // Creates and places the strip, or parks in the corner, writes the ledger and "ready".
    void start(int64_t width, int64_t height, bool forceFallback);
    // The screens-did-wake observation, and what it does 1 s after each wake.
    void watchWake();
    void screensWoke();
    // Gives everything back; {"restored", "ended", "stranded", "kept"}.
    nlohmann::json teardown();
    // Lets the strip go, after the user's displays woke when they sleep (at most `maxWait`
    // seconds); `done` gets {"displayReleased", …}. `asleepNow`: already known.
    void releaseDisplay(double maxWait, std::optional<bool> asleepNow,
                        std::function<void(nlohmann::json)> done);
    // The stop sequence of the exit gate, with its code; after the request under way, if any.
    void stop(int32_t code);
    // What the ledger holds of this desk (desk/ledger/).
    nlohmann::json ledger() const;
    // Whether the user's displays count as asleep, `excluding` one.
    bool displaysAsleep(uint32_t excluding);

    // State, in the order the rest of the desk relies on.
    const std::optional<std::string> ledgerPath;
    std::string mode = "none";
    std::optional<DeskDisplay> display;
    uint32_t displayID = 0;
    platform::AXRect bounds;
    bool cornerOnly = false;
    double onlineMs = -1.0;
    std::map<uint32_t, DeskHanded> handed;
    std::map<int32_t, DeskOwned> owned;
    uint64_t guardWarps = 0;
    int64_t lastParkSlot = 0;
    std::vector<DeskColumn> columns;
    std::set<uint32_t> brought;
    std::map<uint32_t, platform::AXRect> parkTargets;
    // The window-created observers of owned applications; dropping one ends its callbacks.
    std::map<int32_t, std::shared_ptr<platform::AXObserver>> ownedObservers;
    bool waitingForWake = false;
    bool releaseDeferred = false;
    int64_t startedWidth;
    int64_t startedHeight;
    const double onlineTargetMs = DESK_ONLINE_TARGET_MS;

    // Bringing windows onto the desk (desk/launch/). Main thread. `launch` may reply later, from
    // the launch's completion or the end of its wait; `adopt` replies before it returns.
    void launch(const nlohmann::json& id, const nlohmann::json& request);
    void adopt(const nlohmann::json& id, const nlohmann::json& request);
    // Parks the windows an owned application opens later, while it is owned.
    void watchOwnedWindows(int32_t pid);
    // Polls until the launched application's windows are parked and hidden from the user, or
    // gives up and ends it; writes the launch's reply.
    void waitAndPark(const nlohmann::json& id, int32_t pid, double begin);
    // Launches whose completion has not come yet: they count against the owned limit.
    int64_t launchesInFlight = 0;
    // Launches whose product is not settled: this desk's own in flight, and those a recovered
    // ledger left unresolved. Keyed in the order they were asked for.
    std::map<uint64_t, DeskPendingLaunch> pendingLaunches;
    // What a recovery could not settle becomes this desk's own, so its ledger, its teardown and
    // a later `desk-restore` keep trying. Before start.
    void carry(std::vector<DeskHanded> handedLeft, std::vector<DeskOwned> ownedLeft,
               std::vector<DeskPendingLaunch> launchesLeft);

    // Giving windows back and reordering them (desk/returning/). Main thread; each replies before
    // it returns.
    void restore(const nlohmann::json& id, const nlohmann::json& request);
    void order(const nlohmann::json& id, const nlohmann::json& request);
    void bringHere(const nlohmann::json& id, const nlohmann::json& request);
    void sendBack(const nlohmann::json& id, const nlohmann::json& request);
    void handBack(const nlohmann::json& id, const nlohmann::json& request);

    // Placement and the cursor guard (desk/placement/). Main thread.
    // Re-checks the strip, moves it back to a corner when it shares an edge with a physical
    // display, and returns and stores `cornerOnly`; false outside virtual-display mode or with no
    // physical display.
    bool place();
    // The first placement: the corner search, the move and the settling, without first asking
    // whether the strip is already corner-only.
    void placeAtStart(const platform::AXSize& size);
    // Registers the display-reconfiguration callback with this server as its context; the
    // callback is removed again by unwatchReconfiguration or when the server goes.
    void watchReconfiguration();
    void unwatchReconfiguration();
    // The 0.05 s pointer guard on the main run loop, holding the server weakly.
    void startCursorGuard();
    void stopCursorGuard();
    // One firing of the guard.
    void cursorGuardTick();
    // The main-thread half of a reconfiguration notice for the strip.
    void reconfigured(uint32_t flags);
    // The callback itself, on the platform's thread: it filters and hands over to the main queue.
    static void reconfigurationNotice(uint32_t display, uint32_t flags, void* context);

    // Task columns and parking (desk/columns/). Main thread.
    // Puts one window on the desk: the window's column, or the cascade without an id or outside
    // virtual-display mode. The error of the position change.
    platform::AXError park(const platform::AXElement& element, std::optional<uint32_t> id,
                           const std::string& task);
    // Lays out every column (virtual-display mode only) and writes the "columns" event; the
    // position change's error of each window moved.
    std::map<uint32_t, platform::AXError> layoutColumns(
        const std::map<uint32_t, platform::AXElement>& known);
    // Forgets a window: out of `brought` and every column; columns left empty go.
    void removeFromColumns(uint32_t id);
    // The process of a window the desk holds: its hand-back record, else the owned app listing it.
    std::optional<int32_t> pidOf(uint32_t id) const;
    nlohmann::json columnsJSON() const;

    std::shared_ptr<platform::TimerSource> guardTimer;
    std::optional<platform::AXPoint> lastOutside;
    platform::DisplayReconfigurationCallback reconfigurationCallback = nullptr;
    // Set by "display-offline", cleared once the strip is online again: meanwhile the guard does
    // not warp, so a physical display that takes the strip's old place keeps the pointer.
    bool stripOffline = false;

  private:
    // The main-queue half of a launch's completion, or teardown settling it: records the product
    // as owned and waits for its windows, or, once torn down, ends it. The end result when it
    // ended one.
    std::optional<nlohmann::json> completeLaunch(uint64_t key);
    // Teardown's wait for this desk's launches in flight, then the end of what they and the
    // carried launches produced.
    void settleLaunches(nlohmann::json& ended, nlohmann::json& kept);
    // The ledger as the records now stand: deleted when nothing is left, else rewritten.
    void settleLedger();
    void handleNow(std::string_view line, bool oversized);
    void stopNow(int32_t code);
    void release(const nlohmann::json& id);
    void wakeTick(double since, double wakeTimeout);
    void parkInCorner(int64_t width, int64_t height);
    void letGo(double since, const std::function<void(nlohmann::json)>& done);
    void settle();
    void sleep(double seconds);

    Io io_;
    uint64_t launchSerial_ = 0;
    // Set when teardown begins: the desk holds nothing new from then on, and what a launch still
    // brings up is ended by this time (the clock's seconds).
    bool tornDown_ = false;
    double teardownDeadline_ = 0;
    std::shared_ptr<platform::TimerSource> wakeTimer_;
    std::vector<std::shared_ptr<platform::TimerSource>> releaseTimers_;
    std::shared_ptr<platform::ObserverToken> wakeObserver_;
    // What the reconfiguration callback reads off the main thread.
    std::atomic<uint32_t> watchedDisplay_{0};
    // Weak references to it tell timers and queued work whether the server still exists.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The bounds of the active displays except `excluding`, in the active list's order.
std::vector<platform::AXRect> deskPhysicalDisplayBounds(uint32_t excluding);

// The `desk` subcommand; does not return while the desk runs.
void runDesk(const std::vector<std::string>& args);

}  // namespace trel::desk
