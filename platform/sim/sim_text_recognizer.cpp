#include "platform/sim/sim_text_recognizer.h"

#include <algorithm>

#include "platform/ocr/tesseract_recognizer.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

class SimTextRecognizer final : public TextRecognizer {
  public:
    explicit SimTextRecognizer(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)), engine_(ocr::makeTesseractRecognizer()) {}

    Result<std::vector<TextObservation>> recognize(const Image& image,
                                                   const TextRecognitionRequest& request) override {
        auto answer =
            transport_->exchange({{"op", OP_OCR_RECOGNIZE}, {"png", base64Encode(image.png)}});
        if (!answer || !answer->is_object() || answer->contains("engine"))
            return engine_->recognize(image, request);
        if (answer->contains("error"))
            return Error::make(ErrorDomain::Sim, -1, "recognize", stringField(*answer, "error"));
        const json& lines = field(*answer, "v");
        if (!lines.is_array())
            return Error::make(ErrorDomain::Sim, -1, "recognize", "malformed answer");
        std::vector<TextObservation> out;
        for (const json& line : lines) {
            TextObservation o;
            o.candidates.push_back(
                {stringField(line, "text"), numberField(line, "confidence").value_or(1.0)});
            const json& box = field(line, "box");
            if (box.is_array() && box.size() == 4 &&
                std::all_of(box.begin(), box.end(), [](const json& n) { return n.is_number(); }))
                o.boundingBox = {{box[0].get<double>(), box[1].get<double>()},
                                 {box[2].get<double>(), box[3].get<double>()}};
            out.push_back(std::move(o));
        }
        return out;
    }

  private:
    std::shared_ptr<Transport> transport_;
    std::unique_ptr<TextRecognizer> engine_;
};

}  // namespace

std::unique_ptr<TextRecognizer> makeSimTextRecognizer(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimTextRecognizer>(std::move(transport));
}

}  // namespace trel::platform::sim
