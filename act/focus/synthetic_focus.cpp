#include "act/focus/synthetic_focus.h"

#include <algorithm>
#include <unordered_set>

#include "act/mutate/mutation_state.h"
#include "act/mutate/settle.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "platform/windowserver.h"

namespace trel::act {
namespace {

constexpr double KEY_WINDOW_POLL = 0.01;
constexpr double TYPING_GAP_POLL = 0.05;

// Offsets and values of the window server's event records.
constexpr size_t RECORD_LENGTH_OFFSET = 4;
constexpr size_t RECORD_KIND_OFFSET = 8;
constexpr size_t RECORD_WINDOW_OFFSET = 60;
constexpr size_t RECORD_FOCUS_OFFSET = 138;
constexpr size_t RECORD_MASK_OFFSET = 32;
constexpr size_t RECORD_MASK_LENGTH = 16;
constexpr size_t RECORD_KEY_FLAG_OFFSET = 58;
constexpr uint8_t RECORD_KIND_FOCUS = 0x0D;
constexpr uint8_t RECORD_FOCUS_GAIN = 0x01;
constexpr uint8_t RECORD_FOCUS_LOSE = 0x02;
constexpr uint8_t RECORD_KEY_FLAG = 0x10;

double now() {
    return platform::clock().now();
}

SyntheticRecord blankRecord(uint32_t windowId) {
    SyntheticRecord r{};
    r[RECORD_LENGTH_OFFSET] = static_cast<uint8_t>(SYNTHETIC_RECORD_SIZE);
    for (size_t i = 0; i < 4; ++i)
        r[RECORD_WINDOW_OFFSET + i] = static_cast<uint8_t>((windowId >> (8 * i)) & 0xFF);
    return r;
}

std::optional<platform::ProcessSerialNumber> serialNumber(int32_t pid) {
    if (!ax::slpsPostEventRecordToFn || !ax::getProcessForPIDFn) return std::nullopt;
    platform::ProcessSerialNumber psn{};
    if (ax::getProcessForPIDFn(pid, &psn) != 0) return std::nullopt;
    return psn;
}

}  // namespace

SyntheticRecord syntheticFocusRecord(uint32_t windowId, bool focus) {
    SyntheticRecord r = blankRecord(windowId);
    r[RECORD_KIND_OFFSET] = RECORD_KIND_FOCUS;
    r[RECORD_FOCUS_OFFSET] = focus ? RECORD_FOCUS_GAIN : RECORD_FOCUS_LOSE;
    return r;
}

bool postSyntheticFocus(int32_t pid, uint32_t windowId, bool focus) {
    auto psn = serialNumber(pid);
    if (!psn) return false;
    SyntheticRecord r = syntheticFocusRecord(windowId, focus);
    return ax::slpsPostEventRecordToFn(&*psn, r.data()) == 0;
}

std::array<SyntheticRecord, 2> makeKeyRecords(uint32_t windowId) {
    std::array<SyntheticRecord, 2> records;
    for (size_t n = 0; n < records.size(); ++n) {
        SyntheticRecord& r = records[n];
        r = blankRecord(windowId);
        r[RECORD_KIND_OFFSET] = static_cast<uint8_t>(n + 1);
        std::fill_n(r.begin() + RECORD_MASK_OFFSET, RECORD_MASK_LENGTH, 0xFF);
        r[RECORD_KEY_FLAG_OFFSET] = RECORD_KEY_FLAG;
    }
    return records;
}

bool postMakeKey(int32_t pid, uint32_t windowId) {
    auto psn = serialNumber(pid);
    if (!psn) return false;
    for (const SyntheticRecord& r : makeKeyRecords(windowId)) {
        if (ax::slpsPostEventRecordToFn(&*psn, r.data()) != 0) return false;
    }
    return true;
}

std::optional<uint32_t> focusedWindowNumber(int32_t pid) {
    auto window =
        ax::elementOf(ax::copyAttr(platform::AXElement::application(pid), "AXFocusedWindow"));
    if (!window) return std::nullopt;
    return ax::axWindowNumber(*window);
}

bool waitForFocusedWindow(int32_t pid, uint32_t windowId, double budget) {
    double deadline = now() + budget;
    if (focusedWindowNumber(pid) == windowId) return true;
    while (now() < deadline && !act::stopRequested.load()) {
        pumpRunLoop(std::min(now() + KEY_WINDOW_POLL, deadline));
        if (focusedWindowNumber(pid) == windowId) return true;
    }
    return false;
}

bool keysNeedMakeKey(std::optional<uint32_t> focused, uint32_t target) {
    return !focused || *focused != target;
}

std::vector<uint32_t> keyCandidateWindows(int32_t pid) {
    std::unordered_set<uint32_t> layerZero;
    auto list = platform::windowServer().copyWindowInfo(platform::WINDOW_LIST_ALL,
                                                        platform::NULL_WINDOW_ID);
    if (list && list->array()) {
        for (const auto& row : *list->array()) {
            const platform::AXDictionary* d = row.dictionary();
            if (!d) continue;
            auto number = [d](std::string_view key) -> std::optional<int64_t> {
                auto it = d->find(key);
                if (it == d->end()) return std::nullopt;
                return it->second.integer();
            };
            auto owner = number(platform::WINDOW_OWNER_PID_KEY);
            auto layer = number(platform::WINDOW_LAYER_KEY);
            auto id = number(platform::WINDOW_NUMBER_KEY);
            if (owner && static_cast<int32_t>(*owner) == pid && layer && *layer == 0 && id)
                layerZero.insert(static_cast<uint32_t>(*id));
        }
    }
    std::vector<uint32_t> out;
    for (const auto& fresh : ax::freshAXWindows(pid)) {
        if (!layerZero.count(fresh.id)) continue;
        if (ax::axBool(fresh.element, "AXMinimized").value_or(false)) continue;
        out.push_back(fresh.id);
    }
    return out;
}

double secondsSinceUserKey() {
    return platform::events().secondsSinceLastEventType(platform::EventSourceState::HIDSystem,
                                                        platform::EventType::KeyDown);
}

bool waitForUserTypingGap(double quiet, double budget) {
    double deadline = now() + budget;
    while (secondsSinceUserKey() < quiet) {
        if (now() >= deadline || act::stopRequested.load()) return false;
        (void)platform::RunLoop::main().runFor(TYPING_GAP_POLL);
    }
    return true;
}

}  // namespace trel::act
