#pragma once
// `trel-ax textbounds`: where on screen a text appears in one application. One JSON request on
// stdin, one JSON result on stdout: matches from the accessibility tree of the application's
// focused window ("ax-range", "ax-static"), else from recognising a screenshot of the area
// ("ocr"). Main thread; every read is bounded (messaging time-outs, the walk's time budget).

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::perception {

inline constexpr size_t TEXT_BOUNDS_REQUEST_MAX = 65536;  // bytes
inline constexpr int64_t TEXT_BOUNDS_NEEDLE_MAX = 512;    // UTF-16 units
inline constexpr size_t TEXT_BOUNDS_MATCHES_MAX = 8;
inline constexpr float TEXT_BOUNDS_AX_TIMEOUT_S = 0.15f;
inline constexpr size_t TEXT_BOUNDS_QUEUE_MAX = 1500;
inline constexpr double TEXT_BOUNDS_AX_BUDGET_S = 0.75;
inline constexpr int64_t TEXT_BOUNDS_TEXT_MAX = 200000;  // UTF-16 units of one searched text
inline constexpr size_t TEXT_BOUNDS_OBSERVATIONS_MAX = 500;
inline constexpr double TEXT_BOUNDS_MIN_CONFIDENCE = 0.5;
inline constexpr double TEXT_BOUNDS_MIN_TEXT_HEIGHT = 0.004;
inline constexpr double TEXT_BOUNDS_REGION_SLACK = 1.0;  // points, on every side

struct TextBoundsRequest {
    pid_t pid = 0;
    std::string text;
    std::optional<platform::AXRect> region;
    bool ax = true;
    std::optional<std::string> imagePath;
    std::optional<platform::AXRect> imageBounds;
};

// The request in the bytes read from stdin; nothing when it cannot be used.
std::optional<TextBoundsRequest> textBoundsRequest(std::string_view bytes);
// Searches and answers (the result object).
nlohmann::json textBoundsAnswer(const TextBoundsRequest& request);
// The answer to the bytes of stdin: the invalid-input result, or textBoundsAnswer.
nlohmann::json textBoundsReply(std::string_view bytes);
// The subcommand: reads stdin (at most one byte more than the limit), prints one line.
void runTextBounds();

// A request's "pid": an integral number above 0 that fits 32 bits.
std::optional<pid_t> locateRequestPid(const nlohmann::json& request);

}  // namespace trel::perception
