#pragma once
// The eyes stream's event lines and the state its threads share. Every component writes through
// one EyesEmitter, which numbers the lines and keeps them whole; EyesShared holds the front
// application, the dirty rectangles noted for the accessibility walk and the caret focus.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::perception {

using Rect = platform::AXRect;

// Writes one JSON line per event with the envelope "kind", "observationSeq", "t" and
// "monotonicMs". Any thread; lines never interleave and their numbers have no gaps.
class EyesEmitter {
  public:
    using Writer = std::function<void(const std::string& line)>;
    // Lines go to stdout (flushed after each) unless a writer is given (tests).
    explicit EyesEmitter(Writer writer = nullptr);

    // A payload that cannot be encoded (a non-finite number, text that is not UTF-8) gives the
    // line "[]"; its number is used up all the same.
    void emit(const std::string& kind, nlohmann::json payload);

  private:
    Writer writer_;
    std::mutex lock_;
    uint64_t sequence_ = 0;
};

// The one refusal after start-up: writes {"error", "reason", "ready": false} (with the cause's
// "domain" and "code" when one is given) and ends the process with `code`.
struct EyesCause {
    std::string domain;
    int64_t code = 0;
};
[[noreturn]] void eyesRefuse(EyesEmitter& emitter, const std::string& reason, int32_t code,
                             const std::optional<EyesCause>& cause);
// The payload of that line.
nlohmann::json eyesRefusalPayload(const std::string& reason, const std::optional<EyesCause>& cause);

// Wall-clock milliseconds since 1970, truncated.
int64_t eyesWallMs();
// System uptime in milliseconds, truncated.
int64_t eyesMonotonicMs();

// Capacity of the dirty set; beyond it rectangles fold into one union.
inline constexpr size_t EYES_MAX_DIRTY = 256;

struct EyesCaretFocus {
    pid_t pid = 0;
    Rect rect;
};

// State shared by the accessibility thread, the frames queue and the main thread. Every variable
// field is touched under `lock` only, held for the field access and nothing else.
class EyesShared {
  public:
    explicit EyesShared(std::set<pid_t> excludedPids) : excludedPids(std::move(excludedPids)) {}

    // Constant after start-up; read without the lock.
    const std::set<pid_t> excludedPids;
    const size_t maxDirty = EYES_MAX_DIRTY;

    // Records dirty rectangles (global points) as integral keys; past the capacity they widen the
    // union. Nothing is dropped.
    void noteDirty(const std::vector<Rect>& rects);
    // Everything recorded, the union last when there is one; clears it.
    std::vector<Rect> takeDirty();

    // Sets the front pid; a change marks the region stale.
    void setFrontPid(pid_t pid);
    pid_t frontPid();
    // Reads the stale flag and clears it.
    bool takeRegionStale();
    void markRegionStale();
    void setCaretFocus(std::optional<EyesCaretFocus> focus);
    // The caret rectangle while its pid is the front pid; nothing otherwise.
    std::optional<Rect> frontCaretRect();

  private:
    std::mutex lock_;
    pid_t frontPid_ = 0;
    bool regionStale_ = true;
    std::set<std::array<int64_t, 4>> dirty_;
    std::optional<Rect> dirtyUnion_;
    std::optional<EyesCaretFocus> caretFocus_;
};

// Rounds to the nearest integer, halves away from zero.
int64_t eyesRound(double v);

}  // namespace trel::perception
