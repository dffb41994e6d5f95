#pragma once
// Screen capture streams of the simulated Mac (sim/README.md, "Screen capture streams"): the
// shareable content, streams of one display with applications left out, and the frames they
// deliver. Frames come from the window composition of screen captures, scaled to the stream's
// size, or are pushed by a test. A plain model, guarded by the Simulator's lock.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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

struct FrameScene;

// A frame's image buffer as it travels: the shape the client gives its pixel buffer, and the
// bytes, `stride` a row (shared with the stream's last frame when they are its pixels).
struct FrameImage {
    uint32_t format = 0;
    bool planar = false;
    int64_t width = 0, height = 0, stride = 0;
    int64_t lock = 0;  // what locking the buffer answers
    std::string tag;   // empty: none
    std::shared_ptr<const std::string> bytes;
};

// One frame of a "cap.frames" answer: its attachments array in the value codec (none: the frame
// has none) and its image (none: no image buffer).
struct StreamFrame {
    std::optional<nlohmann::json> attachments;
    std::optional<FrameImage> image;
};

// A "cap.frames" answer: the frames, and the rest of the answer ("stopped", "audio").
struct FramesAnswer {
    std::vector<StreamFrame> frames;
    nlohmann::json rest = nlohmann::json::object();
    // The JSON answer, images in base64.
    nlohmann::json toJSON() const;
    // The compact answer (sim/README.md, "The compact wire"): images as bytes.
    std::string toCompact() const;
};

// One poll of a stream, taken under the world lock; a frame to compose is composed after it,
// without the lock (CaptureWorld::compose), and handed to the stream under the lock again.
struct FramePoll {
    int64_t stream = 0;
    uint64_t token = 0;  // which stream: ids start again with a new world
    double at = 0;       // world time of the poll
    FramesAnswer answer;
    std::shared_ptr<const FrameScene> scene;  // set when a frame is to be composed
    std::shared_ptr<const FramePixels> last;  // what the stream showed last, to compare with
    std::shared_ptr<FramePixels> pixels;      // the frame composed
    std::optional<std::array<int64_t, 4>> changed;
};

class CaptureWorld {
  public:
    // "screenCapture": {"content", "output", "start", "stop", "screenshot"}: each "completes",
    // "never", {"delayMs"} or an error object; all complete by default. "displayImage": {id:
    // false} for displays whose image cannot be made.
    static Result<CaptureWorld> parse(const nlohmann::json& j, const std::string& path);

    // The capture ops of the wire protocol (platform/sim/protocol.h); nothing for other ops.
    std::optional<nlohmann::json> answer(World& w, std::string_view op, const nlohmann::json& r,
                                         pid_t peer);
    // "cap.frames" in three steps: what a poll finds under the world lock (pushed frames, a
    // stop, and the scene of a frame to compose unless it shows what the last frame showed); the
    // composition and its comparison with the last frame, without the lock; the composed frame
    // handed to its stream, under the lock.
    FramePoll beginFrames(World& w, int64_t id);
    static void compose(FramePoll& poll);
    void finishFrames(FramePoll& poll);

    // What the recognizer reads in a frame a stream delivered, by the tag its image carried;
    // nothing for a tag of no recent frame.
    std::optional<nlohmann::json> readsOfFrame(std::string_view tag) const;

  private:
    struct Stream {
        uint32_t display = 0;
        std::set<pid_t> excluded;
        int64_t width = 1, height = 1;
        bool running = true;
        uint64_t token = 0;
        // What the previous composed frame showed, and the scene it was composed from.
        std::shared_ptr<const FramePixels> last;
        std::shared_ptr<const FrameScene> lastScene;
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
    nlohmann::json control(World& w, const nlohmann::json& r);
    nlohmann::json screenshot(World& w, const nlohmann::json& r, pid_t peer);
    nlohmann::json displayImage(World& w, const nlohmann::json& r, pid_t peer);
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
