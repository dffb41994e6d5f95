#include "platform/sim/screen/sim_text_recognizer.h"

#include <algorithm>

#include "platform/ocr/tesseract_recognizer.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

bool isBox(const json& box) {
    return box.is_array() && box.size() == 4 &&
           std::all_of(box.begin(), box.end(), [](const json& n) { return n.is_number(); });
}

AXRect boxOf(const json& box) {
    return {{box[0].get<double>(), box[1].get<double>()},
            {box[2].get<double>(), box[3].get<double>()}};
}

int64_t utf16Length(std::string_view text) {
    int64_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += bytes == 4 ? 2 : 1;
        i += bytes;
    }
    return units;
}

// The parts of a line the world declares (boxes within the line's own box), or else one equal
// cell per UTF-16 unit across the line's box, as a fixed-width line would lie.
std::vector<RangeBox> rangeBoxesOf(const json& line, const AXRect& lineBox) {
    std::vector<RangeBox> out;
    const json& declared = field(line, "ranges");
    auto within = [&lineBox](const AXRect& b) {
        return AXRect{{lineBox.origin.x + b.origin.x * lineBox.size.width,
                       lineBox.origin.y + b.origin.y * lineBox.size.height},
                      {b.size.width * lineBox.size.width, b.size.height * lineBox.size.height}};
    };
    if (declared.is_array()) {
        for (const json& r : declared) {
            const json& at = field(r, "at");
            const json& box = field(r, "box");
            if (!at.is_array() || at.size() != 2 || !at[0].is_number_integer() ||
                !at[1].is_number_integer() || !isBox(box))
                continue;
            out.push_back({{at[0].get<int64_t>(), at[1].get<int64_t>()}, within(boxOf(box))});
        }
        return out;
    }
    const int64_t units = utf16Length(stringField(line, "text"));
    for (int64_t i = 0; i < units; ++i) {
        const double w = 1.0 / static_cast<double>(units);
        out.push_back({{i, 1}, within({{static_cast<double>(i) * w, 0}, {w, 1}})});
    }
    return out;
}

Error cancelledError() {
    return Error(ErrorDomain::Platform, RECOGNITION_CANCELLED, "recognize", "cancelled",
                 RECOGNITION_ERROR_DOMAIN);
}

// A failure the world declares: its message, and the domain and code when it gives them.
Error worldError(const json& answer, const char* call) {
    return Error(ErrorDomain::Sim, intField(answer, "code").value_or(-1), call,
                 stringField(answer, "error"), stringField(answer, "domain"));
}

class SimTextRecognizer final : public TextRecognizer {
  public:
    explicit SimTextRecognizer(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)), engine_(ocr::makeTesseractRecognizer()) {}

    Result<std::vector<TextObservation>> recognize(const Image& image,
                                                   const TextRecognitionRequest& request) override {
        if (request.cancellation && request.cancellation->cancelled()) return cancelledError();
        json ask = {{"op", OP_OCR_RECOGNIZE},
                    {"png", base64Encode(image.png)},
                    {"level", static_cast<int>(request.level)}};
        if (request.minimumTextHeight > 0) ask["minimumTextHeight"] = request.minimumTextHeight;
        if (image.origin.source) {
            ask["source"] = base64Encode(*image.origin.source);
            ask["sourceRect"] = {image.origin.x, image.origin.y, image.origin.width,
                                 image.origin.height};
        }
        auto answer = transport_->exchange(ask);
        if (!answer || !answer->is_object()) return engine_->recognize(image, request);
        // The world's recognizer takes its time while it runs; a cancel ends the wait.
        if (auto delay = numberField(*answer, "delayMs"); delay && *delay > 0) {
            auto cancellation = request.cancellation ? request.cancellation
                                                     : std::make_shared<RecognitionCancellation>();
            if (cancellation->waitFor(*delay / 1000.0)) return cancelledError();
        }
        if (answer->contains("engine")) return engine_->recognize(image, request);
        if (answer->contains("error")) return worldError(*answer, "recognize");
        const json& lines = field(*answer, "v");
        if (!lines.is_array())
            return Error::make(ErrorDomain::Sim, -1, "recognize", "malformed answer");
        std::vector<TextObservation> out;
        for (const json& line : lines) {
            TextObservation o;
            o.candidates.push_back(
                {stringField(line, "text"), numberField(line, "confidence").value_or(1.0), {}});
            const json& box = field(line, "box");
            if (isBox(box)) o.boundingBox = boxOf(box);
            o.candidates.back().rangeBoxes = rangeBoxesOf(line, o.boundingBox);
            out.push_back(std::move(o));
        }
        return out;
    }

    Result<std::vector<std::string>> supportedLanguages(RecognitionLevel level) override {
        auto answer =
            transport_->exchange({{"op", OP_OCR_LANGUAGES}, {"level", static_cast<int>(level)}});
        if (!answer || !answer->is_object() || answer->contains("engine"))
            return engine_->supportedLanguages(level);
        if (answer->contains("error")) return worldError(*answer, "supportedLanguages");
        const json& tags = field(*answer, "v");
        if (!tags.is_array())
            return Error::make(ErrorDomain::Sim, -1, "supportedLanguages", "malformed answer");
        std::vector<std::string> out;
        for (const json& t : tags)
            if (t.is_string()) out.push_back(t.get<std::string>());
        return out;
    }

  private:
    std::shared_ptr<Transport> transport_;
    std::unique_ptr<TextRecognizer> engine_;
};

class SimUserLocale final : public UserLocale {
  public:
    explicit SimUserLocale(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    std::vector<std::string> preferredLanguages() override {
        auto answer = transport_->exchange({{"op", OP_SYS_PREFERRED_LANGUAGES}});
        std::vector<std::string> out;
        if (answer && answer->is_object())
            if (const json& tags = field(*answer, "v"); tags.is_array())
                for (const json& t : tags)
                    if (t.is_string()) out.push_back(t.get<std::string>());
        // A Mac always has at least its system language.
        if (out.empty()) out.push_back("en-US");
        return out;
    }

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<TextRecognizer> makeSimTextRecognizer(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimTextRecognizer>(std::move(transport));
}

std::unique_ptr<UserLocale> makeSimUserLocale(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimUserLocale>(std::move(transport));
}

}  // namespace trel::platform::sim
