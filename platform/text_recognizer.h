#pragma once
// The platform's text recognizer (a text-recognition request run by an image request handler):
// the observations of the text lines in one image, each with its candidates, best first.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/ax.h"
#include "platform/image.h"
#include "platform/result.h"

namespace trel::platform {

enum class RecognitionLevel : int { Accurate = 0, Fast = 1 };

struct TextRecognitionRequest {
    RecognitionLevel level = RecognitionLevel::Accurate;
    bool usesLanguageCorrection = true;
    // Recognition languages in order of preference ("en-US"); empty means the engine's default.
    std::vector<std::string> languages;
};

// One reading of a line.
struct RecognizedText {
    std::string string;
    double confidence = 0;  // 0 … 1
};

// One line of text found in the image.
struct TextObservation {
    std::vector<RecognizedText> candidates;  // best first; may be empty
    // Normalised to the image (0 … 1), origin at the bottom left, as the platform reports boxes.
    AXRect boundingBox;

    // The first `n` candidates (topCandidates:).
    std::vector<RecognizedText> topCandidates(size_t n) const {
        return {candidates.begin(), candidates.begin() + std::min(n, candidates.size())};
    }
};

class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;
    // Recognises the text of `image`, synchronously; observations in the engine's order (top to
    // bottom as a rule). An image that cannot be decoded, or an engine that cannot start, is an
    // error (the request's failure); an image without text is an empty list. Bounded by the
    // engine's own work on one image, which grows with the image's size. Any thread; one
    // recognizer may be called from several threads at once.
    virtual Result<std::vector<TextObservation>> recognize(
        const Image& image, const TextRecognitionRequest& request) = 0;
};

}  // namespace trel::platform
