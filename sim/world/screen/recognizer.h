#pragma once
// What the world's text recognizer does beyond reading declared images: images it knows without a
// window, a delay while it runs, failures per recognition level, the languages it names; and the
// user's preferred languages. See sim/README.md, "The recognizer's behaviour and the user's
// languages".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "sim/world/screen/screen_content.h"

namespace trel::sim {

// A failure as the platform reports it: an error domain, a code and a message.
struct RecognizerFailure {
    std::string domain;
    int64_t code = 0;
    std::string message;
};

// How the recognizer treats, at one level, an image the world declares no reads for.
struct RecognizerDefault {
    std::optional<double> delayMs;          // instead of the world-wide delay
    std::optional<RecognizerFailure> fail;  // the recognition fails with it
};

class RecognizerWorld {
  public:
    // "recognizer": {"images", "delayMs", "fail", "languages", "default"}.
    static Result<RecognizerWorld> parse(const nlohmann::json& j, const std::string& path);
    // "locale": {"preferredLanguages": [tags]}.
    Result<void> parseLocale(const nlohmann::json& j, const std::string& path);

    const std::vector<std::shared_ptr<const WindowImage>>& images() const { return images_; }
    double delayMs() const { return delayMs_; }
    // The failure declared for a level (0 accurate, 1 fast), if any.
    const std::optional<RecognizerFailure>& failure(int level) const {
        return level == 0 ? failAccurate_ : failFast_;
    }
    // What a level does with images the world does not declare (0 accurate, 1 fast).
    const RecognizerDefault& undeclared(int level) const {
        return level == 0 ? defaultAccurate_ : defaultFast_;
    }
    // The answer of "ocr.languages" for a level: {"v": tags}, {"error", "domain", "code"}, or
    // {"engine": "real"} when the world names none.
    nlohmann::json languagesAnswer(int level) const;
    const std::vector<std::string>& preferredLanguages() const { return preferred_; }

  private:
    std::vector<std::shared_ptr<const WindowImage>> images_;
    double delayMs_ = 0;
    std::optional<RecognizerFailure> failAccurate_, failFast_;
    RecognizerDefault defaultAccurate_, defaultFast_;
    std::optional<std::vector<std::string>> languagesAccurate_, languagesFast_;
    std::optional<RecognizerFailure> languagesFail_;
    std::vector<std::string> preferred_{"en-US"};
};

// The declared reads of a whole image (`reads`: an array of lines) as a recognizer reads the part
// (x, y, w, h) of it, normalised with the origin at the top left: the lines whose box centre lies
// in the part, their boxes mapped to it (origin at the bottom left, clipped to [0, 1]), top to
// bottom then left to right. Anything but an array comes back as it is. Pure.
nlohmann::json readsOfPart(const nlohmann::json& reads, double x, double y, double w, double h);

}  // namespace trel::sim
