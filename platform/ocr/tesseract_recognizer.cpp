#include "platform/ocr/tesseract_recognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace trel::platform::ocr {
namespace {

// Lines shorter than this (in pixels) are scaled up first: the engine reads glyphs of about
// 30 pixels best, and tooltips and menu text are far smaller at 1x.
constexpr uint32_t SMALL_IMAGE_HEIGHT = 120;
constexpr float SMALL_IMAGE_SCALE = 3.0f;
constexpr int ASSUMED_DPI = 300;

struct LanguageCode {
    std::string_view prefix;  // BCP-47 primary language
    std::string_view data;    // the engine's data name
};
constexpr std::array<LanguageCode, 6> LANGUAGES{
    {{"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"}}};

Error ocrError(std::string call, std::string message) {
    return Error::make(ErrorDomain::Platform, -1, std::move(call), std::move(message));
}

Result<std::string> engineLanguages(const std::vector<std::string>& languages) {
    if (languages.empty()) return std::string("eng");
    std::string joined;
    for (const auto& language : languages) {
        std::string_view primary =
            std::string_view(language).substr(0, language.find_first_of("-_"));
        auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(),
                               [&](const LanguageCode& c) { return c.prefix == primary; });
        if (it == LANGUAGES.end()) return ocrError("recognize", "unsupported language " + language);
        std::string data(it->data);
        if (joined.find(data) != std::string::npos) continue;
        if (!joined.empty()) joined += '+';
        joined += data;
    }
    return joined;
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

class TesseractRecognizer final : public TextRecognizer {
  public:
    // The image library reports bad input on stderr as well as in its answers; ours are enough.
    TesseractRecognizer() { setMsgSeverity(L_SEVERITY_NONE); }

    Result<std::vector<TextObservation>> recognize(const Image& image,
                                                   const TextRecognitionRequest& request) override {
        if (image.png.empty()) return ocrError("pixReadMem", "empty image");
        PixPtr pix(
            pixReadMem(reinterpret_cast<const l_uint8*>(image.png.data()), image.png.size()));
        if (!pix) return ocrError("pixReadMem", "undecodable image");
        const auto width = static_cast<double>(pixGetWidth(pix.get()));
        const auto height = static_cast<double>(pixGetHeight(pix.get()));
        if (width <= 0 || height <= 0) return ocrError("pixReadMem", "empty image");
        if (pixGetHeight(pix.get()) < static_cast<l_int32>(SMALL_IMAGE_HEIGHT)) {
            PixPtr scaled(pixScale(pix.get(), SMALL_IMAGE_SCALE, SMALL_IMAGE_SCALE));
            if (scaled) pix = std::move(scaled);
        }

        auto languages = engineLanguages(request.languages);
        if (!languages) return std::move(languages).error();

        // Language correction is the engine's word lists; they can only be chosen at start.
        std::vector<std::string> names, values;
        if (!request.usesLanguageCorrection) {
            names = {"load_system_dawg", "load_freq_dawg"};
            values = {"0", "0"};
        }
        std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter> api(new tesseract::TessBaseAPI());
        if (api->Init(nullptr, languages->c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                      &values, false) != 0)
            return ocrError("TessBaseAPI::Init", "no language data for " + *languages);
        api->SetVariable("debug_file", "/dev/null");
        api->SetPageSegMode(request.level == RecognitionLevel::Fast ? tesseract::PSM_SINGLE_BLOCK
                                                                    : tesseract::PSM_AUTO);
        api->SetImage(pix.get());
        api->SetSourceResolution(ASSUMED_DPI);
        if (api->Recognize(nullptr) != 0) return ocrError("TessBaseAPI::Recognize", "failed");

        const double scaledW = pixGetWidth(pix.get());
        const double scaledH = pixGetHeight(pix.get());
        std::vector<TextObservation> observations;
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (!it) return observations;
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
            TextObservation o;
            o.candidates.push_back(
                {std::move(line), std::clamp(it->Confidence(LEVEL) / 100.0, 0.0, 1.0)});
            o.boundingBox = {{left / scaledW, 1.0 - bottom / scaledH},
                             {(right - left) / scaledW, (bottom - top) / scaledH}};
            observations.push_back(std::move(o));
        } while (it->Next(LEVEL));
        return observations;
    }
};

}  // namespace

std::unique_ptr<TextRecognizer> makeTesseractRecognizer() {
    return std::make_unique<TesseractRecognizer>();
}

}  // namespace trel::platform::ocr
