#include "windows/focus_guard/focus_guard.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli/lines.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/focus_guard/focus_guard_state.h"

namespace trel::windows {

using nlohmann::json;
using platform::EventType;

std::shared_ptr<FocusGuard> focusGuardShared;

namespace {

constexpr int32_t INT32_LO = std::numeric_limits<int32_t>::min();
constexpr int32_t INT32_HI = std::numeric_limits<int32_t>::max();

// A JSON number's integer value, when it fits a pid.
std::optional<int32_t> integerOf(const json& value) {
    if (!value.is_number()) return std::nullopt;
    double d = value.get<double>();
    if (!std::isfinite(d) || d < INT32_LO || d > INT32_HI) return std::nullopt;
    return static_cast<int32_t>(std::trunc(d));
}

int64_t millis(double seconds) {
    return static_cast<int64_t>(seconds * 1000.0);
}

struct InputKind {
    const char* name;
    std::vector<EventType> types;
};

const std::array<InputKind, 4>& inputKinds() {
    static const std::array<InputKind, 4> kinds{{
        {"pointer",
         {EventType::MouseMoved, EventType::LeftMouseDragged, EventType::RightMouseDragged,
          EventType::OtherMouseDragged}},
        {"click", {EventType::LeftMouseDown, EventType::RightMouseDown, EventType::OtherMouseDown}},
        {"scroll", {EventType::ScrollWheel}},
        {"key", {EventType::KeyDown, EventType::FlagsChanged}},
    }};
    return kinds;
}

double secondsSince(const std::vector<EventType>& types) {
    double s = std::numeric_limits<double>::infinity();
    for (EventType t : types)
        s = std::min(s, platform::events().secondsSinceLastEventType(
                            platform::EventSourceState::HIDSystem, t));
    return s;
}

pid_t frontPid() {
    auto front = platform::workspace().frontmostApplication();
    return front ? front->pid : 0;
}

}  // namespace

FocusGuardVerdict focusGuardDecide(const FocusGuardState& s, int32_t activated, int32_t front,
                                   double now, bool alive) {
    if (s.excluded.count(activated)) return FocusGuardVerdict::ignore("trel");
    if (!s.armed && now > s.guardUntil) return FocusGuardVerdict::accept("idle");
    if (activated == s.userPid) return FocusGuardVerdict::accept("user-app");
    if (now - s.userInputAt <= windows::FOCUS_GUARD_USER_INPUT_S)
        return FocusGuardVerdict::accept("user-input");
    if (now <= s.allowUntil && (s.allowPid == activated || s.allowPid == 0))
        return FocusGuardVerdict::accept("intended-raise");
    if (!(s.userPid > 0 && alive)) return FocusGuardVerdict::accept("no-user-app");
    if (front == activated) return FocusGuardVerdict::refront();
    return FocusGuardVerdict::ignore("gone");
}

bool focusGuardKeyIsSwitch(uint16_t keyCode, bool commandHeld) {
    return commandHeld || keyCode == KEY_CODE_RETURN || keyCode == KEY_CODE_ESCAPE ||
           keyCode == KEY_CODE_KEYPAD_ENTER;
}

int32_t focusGuardRaisePid(const std::optional<std::string>& object) {
    if (!object || object->empty()) return 0;
    std::string_view text = *object;
    const bool plus = text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return 0;
    int32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return pid;
}

FocusGuard::FocusGuard(Emit emit) : emit_(std::move(emit)) {}

FocusGuard::~FocusGuard() {
    *alive_ = false;
    if (inputTimer_) inputTimer_->cancel();
}

double FocusGuard::now() {
    return platform::clock().wallNow();
}

void FocusGuard::emit(const json& event) {
    if (emit_) return emit_(event);
    cli::printJSONFlush(event);
}

std::pair<std::string, std::string> FocusGuard::describe(pid_t pid) {
    if (pid <= 0) return {"", ""};
    auto app = platform::workspace().application(pid);
    if (!app) return {"", ""};
    return {app->localizedName.value_or(""), app->bundleIdentifier.value_or("")};
}

double FocusGuard::hidUserInputAt() {
    return now() -
           secondsSince({EventType::LeftMouseDown, EventType::RightMouseDown, EventType::KeyDown});
}

void FocusGuard::handle(std::string_view line) {
    if (line.size() > cli::INPUT_LINE_MAX || !cli::jsonNestingWithin(line)) return;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return;
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return;
    const std::string name = op->get<std::string>();
    auto field = [&](const char* key) -> const json* {
        auto it = request.find(key);
        return it == request.end() ? nullptr : &*it;
    };

    if (name == "arm") {
        state.armed = true;
        state.excluded.clear();
        if (const json* exclude = field("exclude"); exclude && exclude->is_array()) {
            for (const auto& e : *exclude)
                if (auto pid = integerOf(e)) state.excluded.insert(*pid);
        }
        state.excluded.insert(static_cast<int32_t>(::getpid()));
        if (const json* tail = field("tailMs"); tail && tail->is_number()) {
            double t = tail->get<double>();
            if (t >= 0) tailMs = std::min(t, FOCUS_GUARD_TAIL_MAX_MS);
        }
        std::optional<int32_t> asked;
        if (const json* u = field("userPid")) asked = integerOf(*u);
        if (asked && *asked > 0 && !state.excluded.count(*asked)) {
            state.userPid = *asked;
        } else if (pid_t front = frontPid(); front > 0 && !state.excluded.count(front)) {
            state.userPid = front;
        }
        emit({{"event", "armed"},
              {"userPid", state.userPid},
              {"userApp", describe(state.userPid).first}});
    } else if (name == "disarm") {
        state.armed = false;
        state.guardUntil = now() + tailMs / 1000.0;
    } else if (name == "allow") {
        double ms = FOCUS_GUARD_ALLOW_DEFAULT_MS;
        if (const json* m = field("ms"); m && m->is_number()) {
            ms = m->get<double>();
            if (!(ms >= 0)) ms = 0;
            ms = std::min(ms, FOCUS_GUARD_ALLOW_MAX_MS);
        }
        state.allowUntil = now() + ms / 1000.0;
        state.allowPid = 0;
        if (const json* p = field("pid")) state.allowPid = integerOf(*p).value_or(0);
    } else if (name == "watch") {
        const json* on = field("on");
        setWatching(on && on->is_boolean() && on->get<bool>());
    }
}

void FocusGuard::setWatching(bool on) {
    watching = on;
    if (inputTimer_) inputTimer_->cancel();
    inputTimer_.reset();
    if (!on) return;
    lastInputAt_.clear();
    std::weak_ptr<bool> alive = alive_;
    inputTimer_ =
        platform::TimerSource::create(platform::RunLoop::main().queue(), FOCUS_GUARD_INPUT_POLL_S,
                                      FOCUS_GUARD_INPUT_POLL_S, [this, alive] {
                                          if (auto a = alive.lock(); a && *a) pollInput();
                                      });
}

void FocusGuard::pollInput() {
    for (const auto& kind : inputKinds()) {
        double s = secondsSince(kind.types);
        if (!std::isfinite(s) || !(s < FOCUS_GUARD_INPUT_RECENT_S)) continue;
        double at = now() - s;
        auto last = lastInputAt_.find(kind.name);
        double previous = last == lastInputAt_.end() ? 0 : last->second;
        if (!(at > previous + FOCUS_GUARD_INPUT_SPACING_S)) continue;
        lastInputAt_[kind.name] = at;
        emit({{"event", "input"}, {"kind", kind.name}, {"at", millis(at)}});
    }
}

void FocusGuard::activated(pid_t pid) {
    if (pid == ::getpid()) return;
    if (watching) {
        auto [app, bundle] = describe(pid);
        emit({{"event", "front"},
              {"pid", pid},
              {"app", app},
              {"bundle", bundle},
              {"at", millis(now())}});
    }
    std::weak_ptr<bool> alive = alive_;
    platform::RunLoop::main().queue().asyncAfter(FOCUS_GUARD_DECISION_DELAY_S, [this, alive, pid] {
        if (auto a = alive.lock(); a && *a) judge(pid);
    });
}

void FocusGuard::judge(pid_t pid) {
    if (!tap) state.userInputAt = std::max(state.userInputAt, hidUserInputAt());
    const pid_t front = frontPid();
    bool alive = false;
    if (state.userPid > 0) {
        auto app = platform::workspace().application(state.userPid);
        alive = app && !app->terminated;
    }
    FocusGuardVerdict verdict = focusGuardDecide(state, pid, front, now(), alive);
    switch (verdict.kind) {
        case FocusGuardVerdict::Kind::Ignore:
            return;
        case FocusGuardVerdict::Kind::Accept:
            if (pid != state.userPid)
                emit({{"event", "accept"},
                      {"pid", pid},
                      {"app", describe(pid).first},
                      {"why", verdict.word}});
            state.userPid = pid;
            return;
        case FocusGuardVerdict::Kind::Refront:
            refront(pid);
            return;
    }
}

void FocusGuard::refront(pid_t activated) {
    auto [app, bundle] = describe(activated);
    const pid_t user = state.userPid;
    const std::string userApp = describe(user).first;
    bool restored = false;
    if (platform::workspace().application(user)) {
        (void)platform::workspace().activate(user, 0);
        platform::RunLoop::main().runFor(FOCUS_GUARD_RESTORE_SETTLE_S);
        restored = frontPid() == user;
        if (!restored) {
            (void)platform::ax().setAttributeValue(platform::AXElement::application(user),
                                                   "AXFrontmost", platform::AXValue::boolean(true));
            platform::RunLoop::main().runFor(FOCUS_GUARD_RESTORE_SETTLE_S);
            restored = frontPid() == user;
        }
    }
    emit({{"event", "refront"},
          {"pid", activated},
          {"app", app},
          {"bundle", bundle},
          {"to", user},
          {"toApp", userApp},
          {"restored", restored}});
}

void FocusGuard::intendedRaise(const std::optional<std::string>& object) {
    state.allowUntil = now() + FOCUS_GUARD_RAISE_ALLOW_S;
    state.allowPid = focusGuardRaisePid(object);
}

void FocusGuard::tapEvent(EventType type, const platform::Event& event) {
    switch (type) {
        case EventType::TapDisabledByTimeout:
        case EventType::TapDisabledByUserInput:
            if (tap) tap->enable(true);
            return;
        case EventType::LeftMouseDown:
        case EventType::RightMouseDown:
        case EventType::OtherMouseDown:
            state.userInputAt = now();
            return;
        case EventType::KeyDown:
            if (focusGuardKeyIsSwitch(event.keyCode,
                                      (event.flags & platform::EVENT_FLAG_MASK_COMMAND) != 0))
                state.userInputAt = now();
            return;
        default:
            return;
    }
}

void focusGuardTapCallback(EventType type, const platform::Event& event) {
    if (focusGuardShared) focusGuardShared->tapEvent(type, event);
}

void runFocusGuard() {
    focusGuardShared = std::make_shared<FocusGuard>();
    FocusGuard& guard = *focusGuardShared;
    if (platform::permissions().preflightListenEventAccess()) {
        const uint64_t mask = platform::eventMaskBit(EventType::KeyDown) |
                              platform::eventMaskBit(EventType::LeftMouseDown) |
                              platform::eventMaskBit(EventType::RightMouseDown) |
                              platform::eventMaskBit(EventType::OtherMouseDown);
        guard.tap = platform::events().createListenOnlyTap(mask, focusGuardTapCallback);
        if (guard.tap) guard.tap->enable(true);
    }
    auto activations = platform::workspace().observeDidActivateApplication([](pid_t pid) {
        if (focusGuardShared && pid > 0) focusGuardShared->activated(pid);
    });
    std::shared_ptr<platform::ObserverToken> raises;
    if (platform::services().notifications != nullptr) {
        raises = platform::distributedNotifications().observe(
            std::string(windows::FOCUS_GUARD_RAISE_NOTE),
            [](const std::optional<std::string>& object) {
                if (focusGuardShared) focusGuardShared->intendedRaise(object);
            });
    }
    guard.emit({{"event", "ready"}, {"tap", guard.tap != nullptr}});

    platform::globalQueue(platform::QoS::UserInitiated).async([] {
        // Bounded like the observe server's: an endless line never grows without limit.
        cli::BoundedLineReader reader;
        auto handOver = [](std::string_view line, bool oversized) {
            if (oversized) return;
            platform::RunLoop::main().perform([copy = std::string(line)] {
                if (focusGuardShared) focusGuardShared->handle(copy);
            });
        };
        cli::readLinesFrom(0, reader, handOver);
        platform::RunLoop::main().perform([] { platform::RunLoop::main().stop(); });
    });
    platform::RunLoop::main().run();
    activations.reset();
    raises.reset();
}

}  // namespace trel::windows
