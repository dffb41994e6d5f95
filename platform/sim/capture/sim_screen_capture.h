#pragma once
// The sim-backed screen capture: shareable content and stream calls by exchange, frames read
// from the simulated Mac while a stream runs. Without a simulator the content request fails.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<ScreenCapture> makeSimScreenCapture(std::shared_ptr<Transport> transport);

// A frame as the simulated Mac sends it ({"attachments", "image"}). Pure.
SampleBuffer decodeSampleBuffer(const nlohmann::json& frame);
// The frames of a compact "cap.frames" answer (platform/sim/wire.h), decoded straight into the
// pixel buffers, and the rest of the answer ("stopped", "audio"); nothing when the payload is
// not one. Pure.
struct CompactFrames {
    std::vector<SampleBuffer> frames;
    nlohmann::json rest = nlohmann::json::object();
};
std::optional<CompactFrames> decodeCompactFrames(std::string_view payload);
// A bitmap as the simulated Mac sends it ({"w", "h", "stride", "bgra"}); nothing when its bytes
// do not fill its rows. Pure.
std::optional<BitmapImage> decodeBitmap(const nlohmann::json& image);

}  // namespace trel::platform::sim
