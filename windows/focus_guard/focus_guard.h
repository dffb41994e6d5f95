#pragma once
// The long-lived `focus-guard`: watches which application becomes active and, while armed, puts
// the user's application back in front when another one takes the focus without a sign that the
// user wanted it (recent input, an announced raise, the guard being idle, the user's application
// being gone). Requests come one JSON object per line on stdin; events go one JSON object per line
// on stdout, flushed. Everything but the stdin reader runs on the main run loop; no locks.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/events.h"
#include "platform/observer_token.h"
#include "platform/runloop.h"

namespace trel::windows {

// From an activation to its judgement.
inline constexpr double FOCUS_GUARD_DECISION_DELAY_S = 0.15;
// What one announced raise allows.
inline constexpr double FOCUS_GUARD_RAISE_ALLOW_S = 3.0;
// The "ms" of an "allow" request: its default and its cap; the cap of an "arm" request's "tailMs".
inline constexpr double FOCUS_GUARD_ALLOW_DEFAULT_MS = 3000;
inline constexpr double FOCUS_GUARD_ALLOW_MAX_MS = 10000;
inline constexpr double FOCUS_GUARD_TAIL_DEFAULT_MS = 2000;
inline constexpr double FOCUS_GUARD_TAIL_MAX_MS = 10000;
// After each restore attempt, the run loop runs this long before the front is checked.
inline constexpr double FOCUS_GUARD_RESTORE_SETTLE_S = 0.08;
// Watch mode: the input poll, the age beyond which input is not reported, and the least gap
// between two reports of one kind.
inline constexpr double FOCUS_GUARD_INPUT_POLL_S = 0.1;
inline constexpr double FOCUS_GUARD_INPUT_RECENT_S = 0.5;
inline constexpr double FOCUS_GUARD_INPUT_SPACING_S = 0.05;
// Key codes that switch or confirm without Command: Return, Escape, keypad Enter.
inline constexpr uint16_t KEY_CODE_RETURN = 36;
inline constexpr uint16_t KEY_CODE_ESCAPE = 53;
inline constexpr uint16_t KEY_CODE_KEYPAD_ENTER = 76;

// The judged state; times are seconds since 1970.
struct FocusGuardState {
    bool armed = false;
    double guardUntil = 0;
    double allowUntil = 0;
    int32_t allowPid = 0;  // 0: any process
    int32_t userPid = 0;   // 0: none
    double userInputAt = -1000.0;
    std::set<int32_t> excluded;

    FocusGuardState() = default;
    FocusGuardState(bool armed, double guardUntil, double allowUntil, int32_t allowPid,
                    int32_t userPid, double userInputAt = -1000.0, std::set<int32_t> excluded = {})
        : armed(armed),
          guardUntil(guardUntil),
          allowUntil(allowUntil),
          allowPid(allowPid),
          userPid(userPid),
          userInputAt(userInputAt),
          excluded(std::move(excluded)) {}
};

struct FocusGuardVerdict {
    enum class Kind { Ignore, Accept, Refront };
    Kind kind = Kind::Ignore;
    std::string word;  // empty for Refront

    static FocusGuardVerdict ignore(std::string w) { return {Kind::Ignore, std::move(w)}; }
    static FocusGuardVerdict accept(std::string w) { return {Kind::Accept, std::move(w)}; }
    static FocusGuardVerdict refront() { return {Kind::Refront, {}}; }
    friend bool operator==(const FocusGuardVerdict&, const FocusGuardVerdict&) = default;
};

// The whole judgement of one activation. Pure.
FocusGuardVerdict focusGuardDecide(const FocusGuardState& state, int32_t activated, int32_t front,
                                   double now, bool alive);
// Whether a key press shows the user switching on purpose.
bool focusGuardKeyIsSwitch(uint16_t keyCode, bool commandHeld);
// The pid an intended-raise notification names: its object read as a decimal 32-bit integer, or 0
// (any application) when there is no object or it is no such number.
int32_t focusGuardRaisePid(const std::optional<std::string>& object);

class FocusGuard {
  public:
    using Emit = std::function<void(const nlohmann::json&)>;
    // `emit` writes one event; by default one flushed line on stdout.
    explicit FocusGuard(Emit emit = {});
    ~FocusGuard();
    FocusGuard(const FocusGuard&) = delete;
    FocusGuard& operator=(const FocusGuard&) = delete;

    // One request line; bad lines are dropped without a reply.
    void handle(std::string_view line);
    // An application became active: reported when watching, judged FOCUS_GUARD_DECISION_DELAY_S
    // later on the main run loop.
    void activated(pid_t pid);
    // The judgement itself (what `activated` schedules).
    void judge(pid_t pid);
    void intendedRaise(const std::optional<std::string>& object);
    void pollInput();
    // What the event tap saw.
    void tapEvent(platform::EventType type, const platform::Event& event);
    void emit(const nlohmann::json& event);
    // (localised name or "", bundle id or "").
    std::pair<std::string, std::string> describe(pid_t pid);
    double hidUserInputAt();
    double now();

    FocusGuardState state;
    double tailMs = FOCUS_GUARD_TAIL_DEFAULT_MS;
    std::shared_ptr<platform::EventTap> tap;
    bool watching = false;

  private:
    void refront(pid_t activated);
    void setWatching(bool on);

    Emit emit_;
    std::shared_ptr<platform::TimerSource> inputTimer_;
    std::map<std::string, double> lastInputAt_;
    // Judgements still to come hold this weakly, so none runs after the guard is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The guard the event tap's callback reaches.
extern std::shared_ptr<FocusGuard> focusGuardShared;
void focusGuardTapCallback(platform::EventType type, const platform::Event& event);

// `focus-guard`: runs until stdin ends.
void runFocusGuard();

}  // namespace trel::windows
