#include "backends/input/input_driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "ax/text.h"
#include "backends/input/key_chord.h"
#include "backends/request_budget.h"
#include "platform/services.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using daemon::CancelToken;
using daemon::Point;
using nlohmann::json;
using platform::Event;
using platform::EventSource;
using platform::EventType;

constexpr int64_t CLICK_COUNT_MAX = 3;
constexpr int64_t MULTI_CLICK_GAP_MS = 12;
constexpr int64_t DRAG_PRESS_SETTLE_MS = 8;
constexpr int64_t DRAG_STEP_MS = 5;
constexpr int DRAG_STEPS = 3;
constexpr int64_t KEY_DELAY_MAX_MS = 250;
constexpr int64_t HOLD_MAX_MS = 5000;
constexpr size_t TYPING_CHUNK_UNITS = 16;
constexpr uint16_t UNICODE_KEY_CODE = 0;

// A mouse button's number and the event types of its presses, releases and drags.
struct Button {
    uint32_t number;
    EventType down, up, dragged;
};
constexpr Button LEFT{0, EventType::LeftMouseDown, EventType::LeftMouseUp,
                      EventType::LeftMouseDragged};
constexpr Button RIGHT{1, EventType::RightMouseDown, EventType::RightMouseUp,
                       EventType::RightMouseDragged};
constexpr Button MIDDLE{2, EventType::OtherMouseDown, EventType::OtherMouseUp,
                        EventType::OtherMouseDragged};

// The click's words; "center" is the middle button here only.
std::optional<Button> clickButton(const std::string& word) {
    const std::string lower = ax::lowercased(word);
    if (lower == "left" || lower == "double" || lower == "triple") return LEFT;
    if (lower == "right") return RIGHT;
    if (lower == "middle" || lower == "center") return MIDDLE;
    return std::nullopt;
}

// Drags and separate presses: any other word is the left button.
Button pressButton(const std::string& word) {
    const std::string lower = ax::lowercased(word);
    if (lower == "right") return RIGHT;
    if (lower == "middle") return MIDDLE;
    return LEFT;
}

uint64_t flagOfModifierCode(uint16_t code) {
    switch (code) {
        case 55:
            return FLAG_COMMAND;
        case 56:
            return FLAG_SHIFT;
        case 58:
            return FLAG_OPTION;
        case 59:
            return FLAG_CONTROL;
        default:
            return 0;
    }
}

// Whole points, halves away from zero.
Point snapped(Point p) {
    return {std::round(p.x), std::round(p.y)};
}

platform::AXPoint at(Point p) {
    return {p.x, p.y};
}

// A snapped coordinate as the caller reads it back: an integer where one can hold it.
json coordinate(double v) {
    constexpr double INT_LIMIT = 9.0e15;
    if (std::isfinite(v) && std::fabs(v) < INT_LIMIT) return static_cast<int64_t>(v);
    return v;
}

int32_t wheelDelta(double d) {
    if (std::isnan(d)) return 0;
    const double r = std::round(d);
    constexpr double LOW = std::numeric_limits<int32_t>::min();
    constexpr double HIGH = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(r, LOW, HIGH));
}

std::unique_ptr<EventSource> openSource() {
    platform::Events* events = platform::services().events;
    if (events == nullptr) return nullptr;
    auto source = events->createEventSource(platform::EventSourceState::HIDSystem);
    if (source) source->setUserData(TREL_SYNTH_USER_DATA);
    return source;
}

BackendResult noSource() {
    return BackendResult::failure("unavailable", "CGEventSource unavailable");
}

BackendResult unsupportedKey() {
    return BackendResult::failure("invalid_params", "unsupported-key",
                                  {{"error", "unsupported-key"}});
}

BackendResult aborted() {
    return BackendResult::failure("aborted", "aborted", {{"error", "aborted"}});
}

bool cancelled(const CancelToken& token) {
    return token && token->isCancelled();
}

bool expired(const CancelToken& token) {
    return token && token->expired();
}

BackendResult timedOut() {
    return BackendResult::failure("timeout", "timeout", {{"error", "timeout"}});
}

void post(Event event) {
    event.fields[platform::EVENT_FIELD_SOURCE_USER_DATA] = TREL_SYNTH_USER_DATA;
    platform::events().post(platform::EventTapLocation::HID, event);
}

void postIfMade(std::optional<Event> event) {
    if (event) post(std::move(*event));
}

// Key-downs for `codes` in order, each carrying the flags pressed so far; the codes posted.
std::vector<uint16_t> pressModifiers(EventSource& source, const std::vector<uint16_t>& codes,
                                     uint64_t& running) {
    std::vector<uint16_t> pressed;
    for (uint16_t code : codes) {
        running |= flagOfModifierCode(code);
        auto down = source.keyboardEvent(code, true);
        if (!down) continue;
        down->flags = running;
        post(std::move(*down));
        pressed.push_back(code);
    }
    return pressed;
}

// Key-ups in reverse order, each carrying the flags still held after it.
void releaseModifiers(EventSource& source, const std::vector<uint16_t>& pressed,
                      uint64_t& running) {
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        running &= ~flagOfModifierCode(*it);
        auto up = source.keyboardEvent(*it, false);
        if (!up) continue;
        up->flags = running;
        post(std::move(*up));
    }
}

// One key-down and key-up carrying `units` as their text; false when either cannot be made.
bool postUnicodePair(EventSource& source, std::u16string units) {
    auto down = source.keyboardEvent(UNICODE_KEY_CODE, true);
    auto up = source.keyboardEvent(UNICODE_KEY_CODE, false);
    if (!down || !up) return false;
    down->unicode = units;
    up->unicode = std::move(units);
    post(std::move(*down));
    post(std::move(*up));
    return true;
}

BackendResult unicodeUnavailable() {
    return BackendResult::failure("unavailable", "Failed to allocate unicode CGEvent");
}

std::u16string utf16Of(const icu::UnicodeString& u, int32_t from, int32_t to) {
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()) + from,
                          static_cast<size_t>(to - from));
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

CGEventInputDriver::CGEventInputDriver(Pause pause) : pause_(std::move(pause)) {}

void CGEventInputDriver::pause(int64_t ms) const {
    if (ms <= 0) return;
    if (pause_) {
        pause_(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BackendResult CGEventInputDriver::click(Point pt, std::string button, int64_t count,
                                        std::vector<std::string> mods) {
    auto source = openSource();
    if (!source) return noSource();
    auto modifiers = parseModifiers(mods);
    if (!modifiers) return BackendResult::failure("invalid_params", "unknown-modifier");
    auto chosen = clickButton(button);
    if (!chosen) return BackendResult::failure("invalid_params", "Unknown mouse button: " + button);
    const Point p = snapped(pt);
    const std::string word = ax::lowercased(button);
    const int64_t clicks = word == "double"   ? 2
                           : word == "triple" ? 3
                                              : std::clamp<int64_t>(count, 1, CLICK_COUNT_MAX);

    postIfMade(source->mouseEvent(EventType::MouseMoved, at(p), 0));
    uint64_t running = 0;
    const std::vector<uint16_t> pressed = pressModifiers(*source, modifiers->codes, running);
    std::optional<BackendResult> failed;
    for (int64_t i = 1; i <= clicks; ++i) {
        auto down = source->mouseEvent(chosen->down, at(p), chosen->number);
        auto up = source->mouseEvent(chosen->up, at(p), chosen->number);
        if (!down || !up) {
            failed = BackendResult::failure("unavailable", "Failed to allocate mouse CGEvent");
            break;
        }
        for (Event* e : {&*down, &*up}) {
            e->flags = modifiers->flags;
            e->fields[platform::EVENT_FIELD_CLICK_STATE] = i;
        }
        post(std::move(*down));
        post(std::move(*up));
        if (i < clicks) pause(MULTI_CLICK_GAP_MS);
    }
    releaseModifiers(*source, pressed, running);
    if (failed) return *failed;
    return BackendResult::success({{"method", "cgevent"},
                                   {"clicks", clicks},
                                   {"x", coordinate(p.x)},
                                   {"y", coordinate(p.y)}});
}

BackendResult CGEventInputDriver::move(Point pt) {
    auto source = openSource();
    if (!source) return noSource();
    const Point p = snapped(pt);
    auto moved = source->mouseEvent(EventType::MouseMoved, at(p), 0);
    if (!moved)
        return BackendResult::failure("unavailable", "Failed to allocate mouseMoved CGEvent");
    post(std::move(*moved));
    return BackendResult::success(
        {{"method", "cgevent"}, {"x", coordinate(p.x)}, {"y", coordinate(p.y)}});
}

BackendResult CGEventInputDriver::drag(std::vector<Point> points, std::string button,
                                       CancelToken cancel) {
    auto source = openSource();
    if (!source) return noSource();
    if (points.size() < 2)
        return BackendResult::failure("invalid_params", "Drag requires at least 2 points");
    const Button b = pressButton(button);
    for (Point& p : points) p = snapped(p);

    postIfMade(source->mouseEvent(EventType::MouseMoved, at(points[0]), b.number));
    auto down = source->mouseEvent(b.down, at(points[0]), b.number);
    if (!down) return BackendResult::failure("unavailable", "Failed to allocate mouseDown CGEvent");
    post(std::move(*down));
    pause(DRAG_PRESS_SETTLE_MS);
    Point last = points[0];
    bool abort = false, late = false;
    // A cancel, or the request's deadline, stops the path at the next step.
    auto stopped = [&] {
        abort = cancelled(cancel);
        late = !abort && expired(cancel);
        return abort || late;
    };
    for (size_t k = 1; k < points.size() && !abort && !late; ++k) {
        if (stopped()) break;
        const Point from = points[k - 1], to = points[k];
        for (int s = 1; s <= DRAG_STEPS; ++s) {
            if (stopped()) break;
            const double f = static_cast<double>(s) / DRAG_STEPS;
            last = snapped({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
            postIfMade(source->mouseEvent(b.dragged, at(last), b.number));
            pause(DRAG_STEP_MS);
        }
    }
    // The button goes up where the pointer last was, also when the drag stopped early.
    postIfMade(source->mouseEvent(b.up, at(last), b.number));
    if (abort) return BackendResult::failure("aborted", "Drag aborted");
    if (late) return BackendResult::failure("timeout", "Drag timed out");
    return BackendResult::success(
        {{"method", "cgevent"}, {"hops", static_cast<int64_t>(points.size())}});
}

BackendResult CGEventInputDriver::mouseDown(Point pt, std::string button) {
    auto source = openSource();
    if (!source) return noSource();
    const Point p = snapped(pt);
    const Button b = pressButton(button);
    postIfMade(source->mouseEvent(EventType::MouseMoved, at(p), b.number));
    auto down = source->mouseEvent(b.down, at(p), b.number);
    if (!down) return BackendResult::failure("unavailable", "Failed to allocate mouseDown CGEvent");
    post(std::move(*down));
    return BackendResult::success({{"method", "cgevent"}});
}

BackendResult CGEventInputDriver::mouseUp(std::optional<Point> pt, std::string button) {
    auto source = openSource();
    if (!source) return noSource();
    const Button b = pressButton(button);
    Point p;
    if (pt) {
        p = snapped(*pt);
        postIfMade(source->mouseEvent(EventType::MouseMoved, at(p), b.number));
    } else if (auto here = platform::events().createEvent()) {
        // Where the pointer is now, as the system reports it.
        p = {here->location.x, here->location.y};
    }
    auto up = source->mouseEvent(b.up, at(p), b.number);
    if (!up) return BackendResult::failure("unavailable", "Failed to allocate mouseUp CGEvent");
    post(std::move(*up));
    return BackendResult::success({{"method", "cgevent"}});
}

BackendResult CGEventInputDriver::scroll(Point pt, double dx, double dy,
                                         std::vector<std::string> mods) {
    auto source = openSource();
    if (!source) return noSource();
    auto modifiers = parseModifiers(mods);
    if (!modifiers) return BackendResult::failure("invalid_params", "unknown-modifier");
    const Point p = snapped(pt);
    postIfMade(source->mouseEvent(EventType::MouseMoved, at(p), 0));
    // Deltas beyond the wheel's 32-bit range are clamped to it.
    auto wheel =
        source->scrollWheelEvent(platform::ScrollUnit::Pixel, 2, wheelDelta(dy), wheelDelta(dx), 0);
    if (!wheel)
        return BackendResult::failure("unavailable", "Failed to allocate scrollWheel CGEvent");
    wheel->flags = modifiers->flags;
    post(std::move(*wheel));
    return BackendResult::success({{"method", "cgevent"}, {"dx", dx}, {"dy", dy}});
}

BackendResult CGEventInputDriver::keyChord(std::string combo) {
    auto source = openSource();
    if (!source) return noSource();
    auto pieces = chordPieces(combo);
    if (!pieces) return unsupportedKey();
    auto code = resolveKeyCode(pieces->key, (pieces->mods.flags & FLAG_COMMAND) != 0);
    if (!code) {
        // A lone character no key types goes out as text instead.
        if (pieces->mods.codes.empty() && ax::characterCount(pieces->key) == 1)
            return typeText(pieces->key, 0, nullptr);
        return unsupportedKey();
    }
    uint64_t running = 0;
    const std::vector<uint16_t> pressed = pressModifiers(*source, pieces->mods.codes, running);
    auto down = source->keyboardEvent(*code, true);
    auto up = source->keyboardEvent(*code, false);
    BackendResult result =
        BackendResult::success({{"method", "cgevent"}, {"keyCode", static_cast<int64_t>(*code)}});
    if (!down || !up) {
        result = BackendResult::failure("unavailable", "Failed to allocate key CGEvent");
    } else {
        down->flags = pieces->mods.flags;
        up->flags = pieces->mods.flags;
        post(std::move(*down));
        post(std::move(*up));
    }
    releaseModifiers(*source, pressed, running);
    return result;
}

BackendResult CGEventInputDriver::holdKey(std::string key, int64_t durationMs, CancelToken cancel) {
    auto source = openSource();
    if (!source) return noSource();
    auto held = heldKeys(key);
    if (!held) return unsupportedKey();
    std::vector<uint16_t> pressed;
    auto releaseAll = [&] {
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
            auto up = source->keyboardEvent(*it, false);
            if (!up) continue;
            up->flags = held->flags;
            post(std::move(*up));
        }
    };
    for (uint16_t code : held->codes) {
        if (cancelled(cancel)) {
            releaseAll();
            return aborted();
        }
        if (expired(cancel)) {
            releaseAll();
            return timedOut();
        }
        auto down = source->keyboardEvent(code, true);
        if (!down) continue;
        down->flags = held->flags;
        post(std::move(*down));
        pressed.push_back(code);
    }
    const int64_t hold = std::clamp<int64_t>(durationMs, 0, HOLD_MAX_MS);
    if (durationMs > 0) {
        if (cancel) {
            // Held no longer than the request may last: the keys go up at its deadline.
            const int64_t within = msWithin(hold, cancel);
            if (cancel->wait(within)) {
                releaseAll();
                return aborted();
            }
            if (within < hold) {
                releaseAll();
                return timedOut();
            }
        } else {
            pause(hold);
        }
    }
    releaseAll();
    return BackendResult::success({{"method", "cgevent"}, {"durationMs", hold}});
}

BackendResult CGEventInputDriver::typeText(std::string text, int64_t keyDelayMs,
                                           CancelToken cancel) {
    auto source = openSource();
    if (!source) return noSource();
    if (text.empty())
        return BackendResult::failure("invalid_params", "empty", {{"error", "empty"}});
    const int64_t delay = std::clamp<int64_t>(keyDelayMs, 0, KEY_DELAY_MAX_MS);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    const int32_t n = u.length();

    if (keyDelayMs <= 0) {
        int32_t start = 0;
        while (start < n) {
            if (cancelled(cancel)) return aborted();
            int32_t end = std::min<int32_t>(start + TYPING_CHUNK_UNITS, n);
            // One unit fewer rather than half a surrogate pair.
            if (end < n && end - 1 > start && isHighSurrogate(u.charAt(end - 1))) --end;
            const int32_t lineFeed = u.indexOf(char16_t{'\n'}, start, end - start);
            if (lineFeed >= 0) {
                if (lineFeed > start && !postUnicodePair(*source, utf16Of(u, start, lineFeed)))
                    return unicodeUnavailable();
                (void)keyChord("return");
                start = lineFeed + 1;
            } else {
                if (!postUnicodePair(*source, utf16Of(u, start, end))) return unicodeUnavailable();
                start = end;
            }
        }
    } else {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> characters(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !characters)
            return BackendResult::failure("unavailable", "Failed to split text into characters");
        characters->setText(u);
        for (int32_t from = characters->first(), to = characters->next();
             to != icu::BreakIterator::DONE; from = to, to = characters->next()) {
            if (cancelled(cancel)) return aborted();
            if (to - from == 1 && u.charAt(from) == '\n') {
                (void)keyChord("return");
            } else if (!postUnicodePair(*source, utf16Of(u, from, to))) {
                return unicodeUnavailable();
            }
            if (cancel) {
                if (cancel->wait(delay)) return aborted();
            } else {
                pause(delay);
            }
        }
    }
    return BackendResult::success({{"method", "cgevent"}, {"chars", ax::characterCount(text)}});
}

}  // namespace trel::backends
