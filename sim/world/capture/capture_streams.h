#pragma once
// Screen capture streams of the simulated Mac (sim/README.md, "Screen capture streams"): the
// shareable content, streams of one display with applications left out, and the frames they
// deliver. Frames come from the window composition of screen captures, scaled to the stream's
// size, or are pushed by a test. A plain model, guarded by the Simulator's lock.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

class World;

// The capture framework's error domain, as the platform names it.
inline constexpr const char* CAPTURE_ERROR_DOMAIN =
    "com.apple.ScreenCaptureKit.SCStreamErrorDomain";
// "The user declined": what the framework answers without the screen-recording permission.
inline constexpr int64_t CAPTURE_ERROR_USER_DECLINED = -3801;
// "No capture source": the display asked for is not there (or went away).
inline constexpr int64_t CAPTURE_ERROR_NO_CAPTURE_SOURCE = -3815;

// How one asynchronous call of the framework ends: it completes, fails with an error, or never
// completes; an answer may come late.
struct CaptureOutcome {
    enum class Kind { Completes, Fails, Never } kind = Kind::Completes;
    nlohmann::json error;  // {"domain", "code", "message"} when it fails
    int64_t delayMs = 0;   // how long after the call the completion runs

    static Result<CaptureOutcome> parse(const nlohmann::json& j, const std::string& path);
    // The answer of a call: {} when it completes, {"error": …} or {"pending": true}; with
    // "delayMs" when late.
    nlohmann::json answer() const;
};

// The pixels of one composed frame: BGRA, 4 bytes a pixel, rows without padding.
struct FramePixels {
    int64_t width = 0, height = 0;
    std::string bgra;
    // What the world's recognizer reads in it, as a capture's reads
    // (sim/world/screen/screen_capture.h).
    nlohmann::json reads;
};

// How many delivered frames the recognizer still knows by their tags.
inline constexpr size_t CAPTURE_FRAMES_REMEMBERED = 32;

class CaptureWorld {
  public:
    // "screenCapture": {"content", "output", "start", "stop", "screenshot"}: each "completes",
    // "never", {"delayMs"} or an error object; all complete by default. "displayImage": {id:
    // false} for displays whose image cannot be made.
    static Result<CaptureWorld> parse(const nlohmann::json& j, const std::string& path);

    // The capture ops of the wire protocol (platform/sim/protocol.h); nothing for other ops.
    std::optional<nlohmann::json> answer(World& w, std::string_view op, const nlohmann::json& r,
                                         pid_t peer);
    // What the recognizer reads in a frame a stream delivered, by the tag its image carried;
    // nothing for a tag of no recent frame.
    std::optional<nlohmann::json> readsOfFrame(std::string_view tag) const;

  private:
    struct Stream {
        uint32_t display = 0;
        std::set<pid_t> excluded;
        int64_t width = 1, height = 1;
        bool running = true;
        std::optional<FramePixels> last;  // what the previous composed frame showed
        std::deque<nlohmann::json> pushed;
        nlohmann::json stopped;  // the error it stopped with, once
        // The configured minimum frame interval, in seconds (0: none), and when the last frame
        // with an image went out, in world time.
        double minimumInterval = 0;
        std::optional<double> lastFrameAt;
        int64_t delivered = 0;  // frames with an image so far, for their tags
    };

    nlohmann::json content(World& w) const;
    nlohmann::json start(World& w, const nlohmann::json& r, pid_t peer);
    nlohmann::json frames(World& w, const nlohmann::json& r);
    nlohmann::json control(World& w, const nlohmann::json& r);
    nlohmann::json screenshot(World& w, const nlohmann::json& r, pid_t peer);
    nlohmann::json displayImage(World& w, const nlohmann::json& r, pid_t peer);
    // A frame of what the display shows now: complete with the changed area as its one dirty
    // rectangle, or idle when nothing changed.
    nlohmann::json composedFrame(World& w, int64_t id, Stream& s);
    Stream* stream(const nlohmann::json& r);
    // The tag a delivered frame's image carries, its reads remembered under it.
    std::string tagFrame(int64_t id, Stream& s, nlohmann::json reads, double now);

    CaptureOutcome content_, output_, start_, stop_, screenshot_;
    std::set<uint32_t> noDisplayImage_;
    std::map<int64_t, Stream> streams_;
    int64_t nextStream_ = 1;
    std::deque<std::pair<std::string, nlohmann::json>> frameReads_;
};

}  // namespace trel::sim
