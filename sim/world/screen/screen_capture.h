#pragma once
// Captures of a rectangle of the screen: the on-screen windows' images composed as the screen
// shows them, with what the world's recognizer reads in the result. See sim/README.md, "Captures
// of a screen rectangle".

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/image.h"
#include "sim/world/capture/capture_streams.h"
#include "sim/world/screen/screen_content.h"

namespace trel::sim {

// The most recent compositions whose reads the recognizer still knows.
inline constexpr size_t SCREEN_CAPTURE_REMEMBERED = 8;
// The largest side of a composed image, in pixels; larger rectangles give no image.
inline constexpr double SCREEN_CAPTURE_MAX_SIDE = 16384;

struct ScreenCapture {
    platform::Image image;
    // As WindowImage::reads: lines, {"error": word}, or null (left to the real engine).
    nlohmann::json reads;
};

// One window of a composition; a composition lists them front to back.
struct CaptureLayer {
    platform::AXRect frame;  // global points
    const platform::Image* image = nullptr;
    const nlohmann::json* reads = nullptr;  // the window image's declared reads (may be null)
};

// Composes `layers` (front first) into an image of `rect` at one pixel per point: only what lies
// inside `visible` (the displays, global points) shows; the rest is white. Reads as described in
// sim/README.md. Nothing when the rectangle is empty, too large, or meets no visible area.
std::optional<ScreenCapture> composeScreen(const platform::AXRect& rect,
                                           const std::vector<platform::AXRect>& visible,
                                           const std::vector<CaptureLayer>& layers);

// The same composition as BGRA pixels, scaled to `width` x `height`: the frames of a capture
// stream. Nothing as for composeScreen, or for a size below 1 or above the largest side.
std::optional<FramePixels> composeFrame(const platform::AXRect& rect,
                                        const std::vector<platform::AXRect>& visible,
                                        const std::vector<CaptureLayer>& layers, int64_t width,
                                        int64_t height);

// What a frame of a display area shows, taken under the world lock so that composing it needs
// none: the windows' images are held, and an image never changes once made.
struct FrameScene {
    platform::AXRect area;
    int64_t width = 0, height = 0;
    std::vector<std::shared_ptr<const WindowImage>> held;
    std::vector<CaptureLayer> layers;  // front first; they point into `held`
    // Whether `other` composes to the same frame: the same area, size and layers (frames, and
    // images by identity).
    bool sameAs(const FrameScene& other) const;
};

// composeFrame of a scene, over its area alone. Pure: safe without the world lock.
std::optional<FramePixels> composeFrame(const FrameScene& scene);

// Maps one declared read of a window image (`box` normalised to the window, origin bottom left)
// to the rectangle `rect` of the screen, clipped to [0, 1]. Pure.
platform::AXRect mapReadBox(const platform::AXRect& frame, const platform::AXRect& box,
                            const platform::AXRect& rect);

// The reads of recent compositions by their bytes, oldest forgotten first.
class CaptureMemory {
  public:
    void remember(std::string png, nlohmann::json reads);
    // The reads of a remembered composition; nothing when these bytes are none of them.
    std::optional<nlohmann::json> find(std::string_view png) const;

  private:
    std::deque<std::pair<std::string, nlohmann::json>> entries_;
};

}  // namespace trel::sim
