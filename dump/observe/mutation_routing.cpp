#include "dump/observe/mutation_routing.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "act/focus/background_probe.h"
#include "act/inspect/inspect.h"
#include "act/menus/menu_shortcut.h"
#include "act/mutate/mutate.h"
#include "ax/private_symbols.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "dump/observe/observe_state.h"
#include "dump/observe/protocol.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::EventType;

constexpr std::array<std::string_view, 5> MUTATION_KINDS{
    "window-inspect", "mutate", "control-watch", "menu-shortcut", "background-probe"};

constexpr uint64_t INTERVENTION_EVENT_MASK = platform::eventMaskBit(EventType::KeyDown) |
                                             platform::eventMaskBit(EventType::LeftMouseDown) |
                                             platform::eventMaskBit(EventType::RightMouseDown) |
                                             platform::eventMaskBit(EventType::OtherMouseDown) |
                                             platform::eventMaskBit(EventType::ScrollWheel);

// A JSON number's 32-bit value as the platform's int32 reading gives it; the caller checked
// that it is a number.
int32_t int32Of(const json& number) {
    if (number.is_number_integer()) return static_cast<int32_t>(number.get<int64_t>());
    if (number.is_number_unsigned()) return static_cast<int32_t>(number.get<uint64_t>());
    double d = number.get<double>();
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(d));
}

std::unordered_set<int32_t> watchedSet(const json& request) {
    std::unordered_set<int32_t> set;
    auto pids = request.find("pids");
    if (pids == request.end() || !pids->is_array()) return set;
    for (const auto& p : *pids)
        if (!p.is_number()) return set;
    for (const auto& p : *pids) {
        int32_t pid = int32Of(p);
        if (pid > 0) set.insert(pid);
    }
    return set;
}

void interventionTapCallback(uint32_t type, const platform::Event& event) {
    interventionEvent(static_cast<EventType>(type), event);
}

bool requestInHand = false;
// Processes whose held intervention came due while a request was in hand.
std::vector<int32_t> dueDuringRequest;

// The scheduled emission of a process's held intervention.
void emitHeld(int32_t pid) {
    if (requestInHand) {
        if (std::find(dueDuringRequest.begin(), dueDuringRequest.end(), pid) ==
            dueDuringRequest.end())
            dueDuringRequest.push_back(pid);
        return;
    }
    auto held = dump::interventionHeld.find(pid);
    if (held == dump::interventionHeld.end()) return;
    dump::InterventionHold hold = held->second;
    dump::interventionHeld.erase(held);
    if (dump::interventionPids.count(pid)) emitIntervention(pid, hold.windowId, hold.input);
}

}  // namespace

void beginObservationRequest() {
    requestInHand = true;
}

void endObservationRequest() {
    requestInHand = false;
    std::vector<int32_t> due = std::move(dueDuringRequest);
    dueDuringRequest.clear();
    for (int32_t pid : due) emitHeld(pid);
}

bool observationRequestInHand() {
    return requestInHand;
}

bool isMutationKind(std::string_view kind) {
    return cli::contains(MUTATION_KINDS, kind);
}

void handleMutationLine(const json& id, const json& request) {
    auto kindIt = request.find("kind");
    std::string kind =
        kindIt != request.end() && kindIt->is_string() ? kindIt->get<std::string>() : std::string();
    json result;
    if (kind == "mutate")
        result = act::mutate(request);
    else if (kind == "control-watch")
        result = controlWatch(request);
    else if (kind == "menu-shortcut")
        result = act::menuShortcut(request);
    else if (kind == "background-probe")
        result = act::backgroundProbe(request);
    else
        result = act::windowInspect(request);
    writeObservationLine({{"id", id}, {"result", result}, {"source", "trel-ax"}});
}

json controlWatch(const json& request) {
    dump::interventionPids = watchedSet(request);
    for (auto it = dump::interventionLastEmit.begin(); it != dump::interventionLastEmit.end();)
        it = dump::interventionPids.count(it->first) ? std::next(it)
                                                     : dump::interventionLastEmit.erase(it);
    for (auto it = dump::interventionHeld.begin(); it != dump::interventionHeld.end();)
        it = dump::interventionPids.count(it->first) ? std::next(it)
                                                     : dump::interventionHeld.erase(it);

    if (dump::interventionPids.empty()) {
        if (dump::interventionTap) dump::interventionTap->enable(false);
        dump::interventionTap.reset();
        dump::interventionTapSource.reset();
        return {{"status", "ok"}, {"watching", 0}, {"tap", false}};
    }
    if (!dump::interventionTap && platform::permissions().preflightListenEventAccess()) {
        dump::interventionCallback = interventionTapCallback;
        auto tap = platform::events().createListenOnlyTap(
            INTERVENTION_EVENT_MASK, [](EventType type, const platform::Event& event) {
                if (dump::interventionCallback)
                    dump::interventionCallback(static_cast<uint32_t>(type), event);
            });
        if (tap) {
            tap->enable(true);
            dump::interventionTap = std::move(tap);
        }
    }
    bool syntheticFocus =
        ax::slpsPostEventRecordToFn != nullptr && ax::getProcessForPIDFn != nullptr;
    return {{"status", "ok"},
            {"watching", dump::interventionPids.size()},
            {"tap", dump::interventionTap != nullptr},
            {"syntheticFocus", syntheticFocus}};
}

void interventionEvent(EventType type, const platform::Event& event) {
    if (type == EventType::TapDisabledByTimeout || type == EventType::TapDisabledByUserInput) {
        if (dump::interventionTap) dump::interventionTap->enable(true);
        return;
    }
    auto field = [&](uint32_t number) -> int64_t {
        auto it = event.fields.find(number);
        return it == event.fields.end() ? 0 : it->second;
    };
    // The server's own synthetic input never counts.
    if (field(EVENT_FIELD_SOURCE_UNIX_PROCESS_ID) == static_cast<int64_t>(::getpid())) return;

    std::string input;
    if (type == EventType::ScrollWheel)
        input = "scroll";
    else if (type == EventType::KeyDown)
        input = "key";
    else if (type == EventType::LeftMouseDown || type == EventType::RightMouseDown ||
             type == EventType::OtherMouseDown)
        input = "pointer";
    else
        return;

    int32_t pid = 0;
    uint32_t windowId = 0;
    if (input == "key") {
        auto front = platform::workspace().frontmostApplication();
        if (!front) return;
        pid = front->pid;
    } else {
        int64_t under = field(EVENT_FIELD_WINDOW_UNDER_POINTER);
        if (under <= 0 || under > UINT32_MAX) return;
        windowId = static_cast<uint32_t>(under);
        auto row = ax::windowServerRow(windowId);
        if (!row) return;
        auto owner = row->find(platform::WINDOW_OWNER_PID_KEY);
        auto ownerPid = owner == row->end() ? std::nullopt : owner->second.integer();
        if (!ownerPid || *ownerPid <= 0 || *ownerPid > INT32_MAX) return;
        pid = static_cast<int32_t>(*ownerPid);
    }
    if (pid <= 0 || !dump::interventionPids.count(pid)) return;

    const double now = platform::clock().now();
    auto lastIt = dump::interventionLastEmit.find(pid);
    const double last = lastIt == dump::interventionLastEmit.end() ? 0 : lastIt->second;
    if (lastIt == dump::interventionLastEmit.end() || now - last >= dump::INTERVENTION_THROTTLE) {
        emitIntervention(pid, windowId, input);
        return;
    }
    bool wasHeld = dump::interventionHeld.count(pid) > 0;
    dump::interventionHeld[pid] = {windowId, input};
    if (!wasHeld) {
        double delay = std::max(0.0, last + dump::INTERVENTION_THROTTLE - now);
        platform::RunLoop::main().queue().asyncAfter(delay, [pid] { emitHeld(pid); });
    }
}

void emitIntervention(int32_t pid, uint32_t windowId, const std::string& input) {
    dump::interventionLastEmit[pid] = platform::clock().now();
    writeObservationLine({{"event", "intervention"},
                          {"pid", pid},
                          {"windowId", windowId},
                          {"input", input},
                          {"at", observationNowMs()},
                          {"source", "trel-ax"}});
}

}  // namespace trel::dump
