#pragma once
// The simulated Mac as a service: one World behind one mutex, answering the requests of the wire
// protocol (platform/sim/protocol.h) and the control ops of tests (sim/README.md). The socket
// server and the in-process transport both call handle(); they differ only in how bytes travel.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/world/world.h"

namespace trel::sim {

// Where the simulator's time comes from: real time in trel-sim, a test's manual clock in-process
// (then a slow application advances that clock instead of sleeping).
class Timebase {
  public:
    virtual ~Timebase() = default;
    virtual double now() = 0;  // monotonic seconds
    virtual void sleep(double seconds) = 0;
    // Said on a request's thread before it waits for something other than the world (a journal
    // wait; sleep says it itself where it matters): trel-sim then lets another worker serve the
    // connections the waiting one would hold up.
    virtual void willWait() {}
};
Timebase& realTimebase();

// Who is asking. The pid is the peer's (SO_PEERCRED on the socket); the journal records it.
// A connection that subscribes to notifications will carry its push channel here too.
struct Peer {
    pid_t pid = 0;
};

class Simulator {
  public:
    Simulator(World world, Timebase& time);

    // One request, one answer. Malformed requests answer {"error":"bad-request","message":…},
    // unknown ops {"error":"unknown-op"}. Safe from any number of threads; a slow application's
    // latency is slept without the world lock.
    nlohmann::json handle(const nlohmann::json& request, const Peer& peer);
    // One compact request's payload (platform/sim/wire.h), its answer's payload. A request that
    // cannot be read answers IllegalArgument (sim/world/compact_ops.cpp).
    std::string handleCompact(std::string_view payload, const Peer& peer);

    // Runs `f(World&)` under the world lock, with the world's time brought up to date.
    template <class F>
    auto withWorld(F&& f) {
        std::lock_guard<std::mutex> lock(m_);
        world_.advanceTo(time_.now());
        struct Notify {
            Simulator& s;
            uint64_t before;
            ~Notify() {
                if (s.world_.journal().lastSeq() != before) s.journalGrew_.notify_all();
            }
        } notify{*this, world_.journal().lastSeq()};
        return f(world_);
    }

    // Ends every journal wait (they answer a time-out) and refuses new ones.
    void shutdown();

  private:
    using Handler = nlohmann::json (Simulator::*)(const nlohmann::json&, const Peer&);
    struct Op;

    nlohmann::json axCall(const nlohmann::json& request, std::string_view attributeReaching,
                          bool hitTest, const std::function<Reply(World&, const AXElement&)>& op);
    // An accessibility call of either form: permission, the reached application's latency and
    // time-out, then `op` under the world lock. `hit` is a hit test's point.
    Reply axReply(const AXElement& e, double timeout, std::string_view attributeReaching,
                  std::optional<std::pair<double, double>> hit,
                  const std::function<Reply(World&, const AXElement&)>& op);
    nlohmann::json axTrusted(const nlohmann::json& r, const Peer& p);
    nlohmann::json axGet(const nlohmann::json& r, const Peer& p);
    nlohmann::json axGetApp(const nlohmann::json& r, const Peer& p);
    nlohmann::json axMulti(const nlohmann::json& r, const Peer& p);
    nlohmann::json axNames(const nlohmann::json& r, const Peer& p);
    nlohmann::json axCount(const nlohmann::json& r, const Peer& p);
    nlohmann::json axValues(const nlohmann::json& r, const Peer& p);
    nlohmann::json axSettable(const nlohmann::json& r, const Peer& p);
    nlohmann::json axSet(const nlohmann::json& r, const Peer& p);
    nlohmann::json axParamNames(const nlohmann::json& r, const Peer& p);
    nlohmann::json axParam(const nlohmann::json& r, const Peer& p);
    nlohmann::json axActions(const nlohmann::json& r, const Peer& p);
    nlohmann::json axPerform(const nlohmann::json& r, const Peer& p);
    nlohmann::json axHit(const nlohmann::json& r, const Peer& p);
    nlohmann::json axWindow(const nlohmann::json& r, const Peer& p);
    nlohmann::json axHierarchy(const nlohmann::json& r, const Peer& p);
    // An observer's registration (sim/world/accessibility/ax_notifications.cpp).
    nlohmann::json axObserve(const nlohmann::json& r, const Peer& p);
    nlohmann::json wsApps(const nlohmann::json& r, const Peer& p);
    nlohmann::json wsApp(const nlohmann::json& r, const Peer& p);
    nlohmann::json wsWindows(const nlohmann::json& r, const Peer& p);
    nlohmann::json permPreflight(const nlohmann::json& r, const Peer& p);
    nlohmann::json permRequest(const nlohmann::json& r, const Peer& p);
    nlohmann::json symTable(const nlohmann::json& r, const Peer& p);
    nlohmann::json symPsn(const nlohmann::json& r, const Peer& p);
    nlohmann::json symPostRecord(const nlohmann::json& r, const Peer& p);
    nlohmann::json symPostToPid(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldLoad(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldSet(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldElement(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldFront(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldLatency(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldOnRequest(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldQuit(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldLaunch(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldPermissions(const nlohmann::json& r, const Peer& p);
    nlohmann::json journalRead(const nlohmann::json& r, const Peer& p);
    nlohmann::json journalWait(const nlohmann::json& r, const Peer& p);
    // The user's input (sim/world/events/input_ops.cpp).
    nlohmann::json evCreate(const nlohmann::json& r, const Peer& p);
    nlohmann::json evSince(const nlohmann::json& r, const Peer& p);
    nlohmann::json worldInput(const nlohmann::json& r, const Peer& p);
    // The event-source state: flags, counters, Secure Event Input, and the control op that
    // changes them (sim/world/events/input_ops.cpp).
    nlohmann::json eventSourceOp(const nlohmann::json& r, const Peer& p);
    nlohmann::json evSourceCreate(const nlohmann::json& r, const Peer& p);
    nlohmann::json evSourceUserData(const nlohmann::json& r, const Peer& p);
    // Events posted into the event stream, window images, text recognition
    // (sim/world/screen/screen_ops.cpp).
    nlohmann::json evPost(const nlohmann::json& r, const Peer& p);
    nlohmann::json wsImage(const nlohmann::json& r, const Peer& p);
    // A capture of a screen rectangle (sim/world/screen/screen_capture.cpp).
    nlohmann::json wsScreenImage(const nlohmann::json& r, const Peer& p);
    nlohmann::json ocrRecognize(const nlohmann::json& r, const Peer& p);
    // "ocr.languages" and "sys.preferredLanguages".
    nlohmann::json ocrLanguages(const nlohmann::json& r, const Peer& p);
    // Displays, screens and kernel state (sim/world/screen/display_ops.cpp).
    nlohmann::json hardwareOp(const nlohmann::json& r, const Peer& p);
    // The control op that changes displays or ends virtual ones (sim/world/screen/display_ops.cpp).
    nlohmann::json displaysControl(const nlohmann::json& r, const Peer& p);
    // Keyboard input sources and the control op that switches them
    // (sim/world/keyboard/keyboard_ops.cpp).
    nlohmann::json keyboardOp(const nlohmann::json& r, const Peer& p);
    // Events posted to a process: typing into its focused field, combos pressing its menu
    // items (sim/world/keyboard/key_input.cpp).
    nlohmann::json evPostToPid(const nlohmann::json& r, const Peer& p);
    // Workspace activation and opening, distributed notifications, the activity feed, event taps
    // and the control op that injects hardware events (sim/world/activity/activity_ops.cpp).
    nlohmann::json activityOp(const nlohmann::json& r, const Peer& p);
    // The general pasteboard and the control op that replaces it
    // (sim/world/pasteboard/pasteboard.cpp).
    nlohmann::json pasteboardOp(const nlohmann::json& r, const Peer& p);
    // The event store, the contacts store, the system settings and the control op that replaces
    // them (sim/world/stores/store_ops.cpp).
    nlohmann::json storeOp(const nlohmann::json& r, const Peer& p);
    // Spotlight queries (sim/world/file_search/file_search.cpp).
    nlohmann::json fileSearchOp(const nlohmann::json& r, const Peer& p);
    // Apple Events: the permission probe and the scripts the script tool's stand-in hands over
    // (sim/world/scripting/scripting_ops.cpp).
    nlohmann::json scriptingOp(const nlohmann::json& r, const Peer& p);
    // Screen capture streams and the control op that pushes frames
    // (sim/world/capture/capture_streams.cpp).
    nlohmann::json captureOp(const nlohmann::json& r, const Peer& p);
    // "cap.frames" of either form: the frame is composed without the world lock.
    FramesAnswer captureFrames(int64_t stream);
    // Audio hardware and the control op that changes it (sim/world/audio/audio_ops.cpp).
    nlohmann::json audioOp(const nlohmann::json& r, const Peer& p);
    // Requests of the Mac's services answered so far (control ops not counted), in all and by op
    // ("byOp"): benchmarks measure what a run of trel-ax asked.
    nlohmann::json statsRequests(const nlohmann::json& r, const Peer& p);

    static const Op* find(std::string_view name);
    // The op table, and how many rows it has.
    static const Op* ops(size_t* count);
    // Counts a request of the Mac's services under its op (a compact one under its JSON op).
    void countRequest(const Op* op);

    std::atomic<uint64_t> requests_{0};
    // The same by op, in the order of the table: benchmarks say which kinds a run asked.
    static constexpr size_t MAX_OPS = 256;
    std::array<std::atomic<uint64_t>, MAX_OPS> requestsByOp_{};
    std::mutex m_;
    std::condition_variable journalGrew_;
    bool stopping_ = false;
    World world_;
    Timebase& time_;
};

}  // namespace trel::sim
