#include "perception/pixelrows/levels.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/services.h"

namespace trel::perception {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The first non-empty part between hyphens.
std::string base(const std::string& tag) {
    size_t start = 0;
    while (start <= tag.size()) {
        size_t end = tag.find('-', start);
        if (end == std::string::npos) end = tag.size();
        if (end > start) return tag.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

struct LanguageCache {
    std::mutex lock;
    std::map<int, std::vector<std::string>> byLevel;
};

LanguageCache& languageCache() {
    static LanguageCache cache;
    return cache;
}

}  // namespace

PixelRowsLevelChooser::PixelRowsLevelChooser(std::string_view m, bool v, bool w)
    : mode(m == "fast" || m == "accurate" ? std::string(m) : std::string("auto")),
      virtualized(v),
      warmed(w) {}

bool PixelRowsLevelChooser::accurate() const {
    if (mode == "fast") return false;
    if (mode == "accurate") return true;
    return warmed && !virtualized && !demoted;
}

bool PixelRowsLevelChooser::wantsWarmup() const {
    return mode == "auto" && !virtualized && !demoted && !warmed;
}

void PixelRowsLevelChooser::noteWarmup(bool succeeded) {
    if (mode != "auto") return;
    if (succeeded)
        warmed = true;
    else
        demoted = true;
}

void PixelRowsLevelChooser::noteFailure(bool wasAccurate) {
    if (mode == "auto" && wasAccurate) demoted = true;
}

void PixelRowsLevelChooser::note(bool wasAccurate, double recognizeMs) {
    if (mode != "auto" || !wasAccurate) return;
    if (recognizeMs > slowMs) {
        if (++slowStreak >= 2) demoted = true;
    } else {
        slowStreak = 0;
    }
}

std::vector<bool> pixelRowsWarmLevels(std::string_view mode, bool virtualized) {
    if (mode == "fast") return {false};
    if (mode == "accurate") return {true};
    if (virtualized) return {false};
    return {false, true};
}

bool hostIsVirtualMachine() {
    if (platform::services().sysctl == nullptr) return false;
    auto value = platform::sysctl().int32ByName("kern.hv_vmm_present");
    return value && *value == 1;
}

std::vector<std::string> pixelRowsMatchLanguages(const std::vector<std::string>& preferences,
                                                 const std::vector<std::string>& supported) {
    std::vector<std::string> out;
    for (const std::string& preference : preferences) {
        const std::string wanted = lower(preference);
        const std::string wantedBase = base(wanted);
        const std::string* match = nullptr;
        for (const std::string& tag : supported)
            if (lower(tag) == wanted) {
                match = &tag;
                break;
            }
        if (match == nullptr)
            for (const std::string& tag : supported)
                if (!wantedBase.empty() && base(lower(tag)) == wantedBase) {
                    match = &tag;
                    break;
                }
        if (match != nullptr && std::find(out.begin(), out.end(), *match) == out.end())
            out.push_back(*match);
    }
    return out;
}

namespace PixelRowsLanguages {

std::vector<std::string> forLevel(platform::RecognitionLevel level) {
    LanguageCache& cache = languageCache();
    // Held while the recognizer answers, so the first calls for two levels run one after the other.
    std::lock_guard guard(cache.lock);
    const int key = static_cast<int>(level);
    if (auto it = cache.byLevel.find(key); it != cache.byLevel.end()) return it->second;
    std::vector<std::string> supported;
    if (platform::services().textRecognizer != nullptr)
        if (auto asked = platform::textRecognizer().supportedLanguages(level); asked.ok())
            supported = std::move(asked).value();
    std::vector<std::string> preferences;
    if (platform::services().locale != nullptr)
        preferences = platform::userLocale().preferredLanguages();
    preferences.push_back("en-US");
    auto result = pixelRowsMatchLanguages(preferences, supported);
    cache.byLevel[key] = result;
    return result;
}

void clearCache() {
    LanguageCache& cache = languageCache();
    std::lock_guard guard(cache.lock);
    cache.byLevel.clear();
}

}  // namespace PixelRowsLanguages

}  // namespace trel::perception
