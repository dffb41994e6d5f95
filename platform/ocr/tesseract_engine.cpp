// The text recognition engine module: tesseract with the language data Debian installs, behind
// the plain C boundary of engine_module.h.

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr/engine_module.h"

namespace {

using nlohmann::json;

// Lines shorter than this (in pixels) are scaled up first: the engine reads glyphs of about
// 30 pixels best, and tooltips and menu text are far smaller at 1x.
constexpr l_int32 SMALL_IMAGE_HEIGHT = 120;
constexpr float SMALL_IMAGE_SCALE = 3.0f;
constexpr int ASSUMED_DPI = 300;

struct LanguageCode {
    std::string_view prefix;  // BCP-47 primary language
    std::string_view data;    // the engine's data name
    std::string_view tag;     // the tag the engine answers for it
};
constexpr std::array<LanguageCode, 6> LANGUAGES{{{"en", "eng", "en-US"},
                                                 {"de", "deu", "de-DE"},
                                                 {"fr", "fra", "fr-FR"},
                                                 {"es", "spa", "es-ES"},
                                                 {"it", "ita", "it-IT"},
                                                 {"pt", "por", "pt-BR"}}};

struct Request {
    bool fast = false;
    bool usesLanguageCorrection = true;
    std::vector<std::string> languages;
    double minimumTextHeight = 0;
};

json failure(std::string_view call, std::string_view message) {
    return {{"error", {{"call", call}, {"message", message}}}};
}

// Empty when a language has no data here; `unsupported` then names it.
std::string engineLanguages(const std::vector<std::string>& languages, std::string& unsupported) {
    if (languages.empty()) return "eng";
    std::string joined;
    for (const auto& language : languages) {
        std::string_view primary =
            std::string_view(language).substr(0, language.find_first_of("-_"));
        auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(),
                               [&](const LanguageCode& c) { return c.prefix == primary; });
        if (it == LANGUAGES.end()) {
            unsupported = language;
            return {};
        }
        std::string data(it->data);
        if (joined.find(data) != std::string::npos) continue;
        if (!joined.empty()) joined += '+';
        joined += data;
    }
    return joined;
}

bool parseRequest(const char* text, Request& out) {
    if (text == nullptr) return true;
    json r = json::parse(text, nullptr, false);
    if (r.is_discarded() || !r.is_object()) return false;
    if (auto it = r.find("level"); it != r.end() && it->is_number_integer())
        out.fast = it->get<int>() == 1;
    if (auto it = r.find("usesLanguageCorrection"); it != r.end() && it->is_boolean())
        out.usesLanguageCorrection = it->get<bool>();
    if (auto it = r.find("minimumTextHeight"); it != r.end() && it->is_number())
        out.minimumTextHeight = it->get<double>();
    if (auto it = r.find("languages"); it != r.end() && it->is_array())
        for (const json& l : *it)
            if (l.is_string()) out.languages.push_back(l.get<std::string>());
    return true;
}

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct ApiDeleter {
    void operator()(tesseract::TessBaseAPI* api) const {
        api->End();
        delete api;
    }
};

// The engine's progress monitor asks this between words.
bool cancelRequested(void* flag, int) {
    return flag != nullptr && __atomic_load_n(static_cast<const int*>(flag), __ATOMIC_ACQUIRE) != 0;
}

json cancelled() {
    return {{"error", {{"call", "recognize"}, {"message", "cancelled"}, {"cancelled", true}}}};
}

size_t utf16Units(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += bytes == 4 ? 2 : 1;
        i += bytes;
    }
    return units;
}

// The boxes of the symbols of the line at `line`, each found in the line's text after the one
// before it (the engine puts spaces between words that are no symbols of their own).
json symbolRanges(const tesseract::ResultIterator& line, std::string_view text, double scaledW,
                  double scaledH) {
    json out = json::array();
    tesseract::ResultIterator symbol(line);
    size_t at = 0;
    do {
        if (symbol.Empty(tesseract::RIL_SYMBOL)) continue;
        std::unique_ptr<char[]> glyph(symbol.GetUTF8Text(tesseract::RIL_SYMBOL));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (glyph && *glyph.get() != '\0' &&
            symbol.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) {
            const size_t found = text.find(glyph.get(), at);
            if (found != std::string_view::npos) {
                const size_t size = std::strlen(glyph.get());
                out.push_back({utf16Units(text.substr(0, found)),
                               utf16Units(text.substr(found, size)), left / scaledW,
                               1.0 - bottom / scaledH, (right - left) / scaledW,
                               (bottom - top) / scaledH});
                at = found + size;
            }
        }
        if (symbol.IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL)) break;
    } while (symbol.Next(tesseract::RIL_SYMBOL));
    return out;
}

json recognize(const unsigned char* png, size_t size, const Request& request, const int* cancel) {
    // The image library reports bad input on stderr as well as in its answers; ours are enough.
    static std::once_flag quiet;
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });

    if (png == nullptr || size == 0) return failure("pixReadMem", "empty image");
    PixPtr pix(pixReadMem(png, size));
    if (!pix) return failure("pixReadMem", "undecodable image");
    if (pixGetWidth(pix.get()) <= 0 || pixGetHeight(pix.get()) <= 0)
        return failure("pixReadMem", "empty image");
    if (pixGetHeight(pix.get()) < SMALL_IMAGE_HEIGHT) {
        PixPtr scaled(pixScale(pix.get(), SMALL_IMAGE_SCALE, SMALL_IMAGE_SCALE));
        if (scaled) pix = std::move(scaled);
    }

    std::string unsupported;
    const std::string languages = engineLanguages(request.languages, unsupported);
    if (languages.empty()) return failure("recognize", "unsupported language " + unsupported);

    // Language correction is the engine's word lists; they can only be chosen at start.
    std::vector<std::string> names, values;
    if (!request.usesLanguageCorrection) {
        names = {"load_system_dawg", "load_freq_dawg"};
        values = {"0", "0"};
    }
    std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter> api(new tesseract::TessBaseAPI());
    if (api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                  false) != 0)
        return failure("TessBaseAPI::Init", "no language data for " + languages);
    api->SetVariable("debug_file", "/dev/null");
    api->SetPageSegMode(request.fast ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
    api->SetImage(pix.get());
    api->SetSourceResolution(ASSUMED_DPI);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelRequested;
    monitor.cancel_this = const_cast<int*>(cancel);
    const int recognized = api->Recognize(cancel != nullptr ? &monitor : nullptr);
    if (cancelRequested(const_cast<int*>(cancel), 0)) return cancelled();
    if (recognized != 0) return failure("TessBaseAPI::Recognize", "failed");

    const double scaledW = pixGetWidth(pix.get());
    const double scaledH = pixGetHeight(pix.get());
    json observations = json::array();
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (!it) return {{"observations", std::move(observations)}};
    constexpr auto LEVEL = tesseract::RIL_TEXTLINE;
    do {
        if (it->Empty(LEVEL)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(LEVEL));
        if (!text) continue;
        std::string line(text.get());
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(LEVEL, &left, &top, &right, &bottom)) continue;
        if ((bottom - top) / scaledH < request.minimumTextHeight) continue;
        const double confidence = std::clamp(it->Confidence(LEVEL) / 100.0, 0.0, 1.0);
        json ranges = symbolRanges(*it, line, scaledW, scaledH);
        observations.push_back({{"candidates", json::array({{{"string", std::move(line)},
                                                             {"confidence", confidence},
                                                             {"ranges", std::move(ranges)}}})},
                                {"box",
                                 {left / scaledW, 1.0 - bottom / scaledH, (right - left) / scaledW,
                                  (bottom - top) / scaledH}}});
    } while (it->Next(LEVEL));
    return {{"observations", std::move(observations)}};
}

// The tags of the languages whose data is installed, in the order of LANGUAGES.
json availableLanguages() {
    std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter> api(new tesseract::TessBaseAPI());
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        return failure("TessBaseAPI::Init", "no language data");
    std::vector<std::string> installed;
    api->GetAvailableLanguagesAsVector(&installed);
    json tags = json::array();
    for (const LanguageCode& l : LANGUAGES)
        if (std::find(installed.begin(), installed.end(), l.data) != installed.end())
            tags.push_back(l.tag);
    return {{"languages", std::move(tags)}};
}

char* copyOut(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int trel_ocr_engine_abi(void) {
    return TREL_OCR_ENGINE_ABI;
}

__attribute__((visibility("default"))) char* trel_ocr_recognize(const unsigned char* png,
                                                                size_t size, const char* request,
                                                                const int* cancel) {
    // No exception may leave the module: the caller cannot catch it.
    try {
        Request parsed;
        json answer = parseRequest(request, parsed) ? recognize(png, size, parsed, cancel)
                                                    : failure("recognize", "malformed request");
        // The engine's text is not always valid UTF-8.
        return copyOut(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (...) {
        return copyOut(R"({"error":{"call":"recognize","message":"engine failure"}})");
    }
}

__attribute__((visibility("default"))) char* trel_ocr_languages(void) {
    try {
        return copyOut(availableLanguages().dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (...) {
        return copyOut(R"({"error":{"call":"languages","message":"engine failure"}})");
    }
}

__attribute__((visibility("default"))) void trel_ocr_free(char* answer) {
    std::free(answer);
}
}
