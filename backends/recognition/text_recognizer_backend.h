#pragma once
// The daemon's text-recognition service: one recognition request over an image file or the main
// display's picture, optionally cropped first, answered as rows of text with their confidence and
// pixel rectangle (origin at the top left of the recognised image), the joined text and the time
// the recognition took. No state and no lock: any lane, any number at once; each call blocks its
// thread until the recognizer answers.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/chain/backend.h"
#include "platform/text_recognizer.h"

namespace trel::backends {

// The level a request recognises at: fast only for "fast" in any case, accurate otherwise
// (also without a level).
platform::RecognitionLevel recognitionLevelFor(const std::optional<std::string>& level);

// The part of a width × height image that a crop asks for, in whole pixels: the crop rounded
// outwards to pixel edges and clipped to the image. Nothing (the whole image is recognised) when
// there is no crop, it is not finite, a side is not positive, or nothing of it lies inside.
struct PixelCrop {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const PixelCrop&, const PixelCrop&) = default;
};
std::optional<PixelCrop> pixelCropFor(const std::optional<daemon::Rect>& crop, uint32_t width,
                                      uint32_t height);

class MacTextRecognizerBackend final : public daemon::TextRecognizerBackend {
  public:
    // `imagePath` absent or empty: the main display. Without a level: accurate.
    daemon::BackendResult ocrImage(std::optional<std::string> imagePath,
                                   std::optional<daemon::Rect> crop,
                                   std::optional<std::string> level,
                                   daemon::CancelToken cancel) override;
    // "image", "level" (default "fast") and "bounds" {"x", "y", "w", "h"} from `opts`; a value
    // of the wrong type counts as absent, and bounds crop only with all four numbers.
    daemon::BackendResult pixelRows(daemon::Dict opts, daemon::CancelToken cancel) override;
};

}  // namespace trel::backends
