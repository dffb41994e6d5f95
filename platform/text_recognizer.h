#pragma once
// The platform's text recognizer (a text-recognition request run by an image request handler):
// the observations of the text lines in one image, each with its candidates, best first.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <chrono>

#include "platform/ax.h"
#include "platform/image.h"
#include "platform/result.h"

namespace trel::platform {

enum class RecognitionLevel : int { Accurate = 0, Fast = 1 };

// Stops a running recognition from another thread (the request's cancel). Shared by the thread
// that recognizes and the one that may cancel; any thread.
class RecognitionCancellation {
  public:
    void cancel() {
        {
            std::lock_guard lock(m_);
            __atomic_store_n(&flag_, 1, __ATOMIC_RELEASE);
        }
        cv_.notify_all();
    }
    bool cancelled() const { return __atomic_load_n(&flag_, __ATOMIC_ACQUIRE) != 0; }
    // Waits up to `seconds` of real time for a cancel; true when cancelled.
    bool waitFor(double seconds) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return cancelled(); });
    }
    // Non-zero once cancelled, for engines that poll a word (read with __atomic_load_n).
    const int* flag() const { return &flag_; }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int flag_ = 0;
};

struct TextRecognitionRequest {
    RecognitionLevel level = RecognitionLevel::Accurate;
    bool usesLanguageCorrection = true;
    // Recognition languages in order of preference ("en-US"); empty means the engine's default.
    std::vector<std::string> languages;
    // Off: only `languages` are read, the engine does not guess others from the text.
    bool automaticallyDetectsLanguage = true;
    // When set and cancelled while the request runs, recognize returns at once with the error
    // RECOGNITION_CANCELLED.
    std::shared_ptr<RecognitionCancellation> cancellation;
    // Text shorter than this fraction of the image height is not read; 0 leaves it to the engine.
    double minimumTextHeight = 0;
};

// The error code and domain of a recognition that was cancelled.
inline constexpr int64_t RECOGNITION_CANCELLED = -128;
inline constexpr const char* RECOGNITION_ERROR_DOMAIN = "trel.text-recognition";

// The box of a part of a reading: a range of its string in UTF-16 units and where that part
// lies, normalised to the image like the observation's box.
struct RangeBox {
    AXRange range;
    AXRect box;
};

// One reading of a line.
struct RecognizedText {
    RecognizedText() = default;
    RecognizedText(std::string s, double c, std::vector<RangeBox> boxes = {})
        : string(std::move(s)), confidence(c), rangeBoxes(std::move(boxes)) {}

    std::string string;
    double confidence = 0;  // 0 … 1
    // What the engine knows of where the parts of the string lie; may be empty.
    std::vector<RangeBox> rangeBoxes;

    // The box of a range of `string` (UTF-16 units): the union of the parts it meets. Nothing
    // when the range does not fit the string (outside it, empty, or splitting a character), or no
    // part of it has a box (boundingBox(for:)).
    std::optional<AXRect> boundingBox(AXRange range) const;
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
    // Errors carry the engine's domain name (Error::domainName) and code.
    virtual Result<std::vector<TextObservation>> recognize(
        const Image& image, const TextRecognitionRequest& request) = 0;
    // The language tags ("en-US") the engine reads at a level, in its order; an error when the
    // engine cannot say (by default). Any thread.
    virtual Result<std::vector<std::string>> supportedLanguages(RecognitionLevel) {
        return Error(ErrorDomain::Platform, -1, "supportedLanguages", "not known",
                     RECOGNITION_ERROR_DOMAIN);
    }
};

}  // namespace trel::platform
