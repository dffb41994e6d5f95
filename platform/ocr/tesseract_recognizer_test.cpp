#include "platform/ocr/tesseract_recognizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace trel::platform::ocr {
namespace {

Image imageFile(const std::string& name, uint32_t w, uint32_t h) {
    std::ifstream in(std::string(TREL_OCR_TEST_IMAGES) + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return Image{w, h, all.str()};
}

TextRecognitionRequest accurateWithoutCorrection() {
    TextRecognitionRequest r;
    r.level = RecognitionLevel::Accurate;
    r.usesLanguageCorrection = false;
    return r;
}

TEST(TesseractRecognizer, ReadsOneLineWithConfidenceAndNormalisedBox) {
    auto recognizer = makeTesseractRecognizer();
    auto lines =
        recognizer->recognize(imageFile("tooltip_save.png", 220, 40), accurateWithoutCorrection());
    ASSERT_TRUE(lines.ok()) << lines.error().describe();
    ASSERT_EQ(lines->size(), 1u);
    const TextObservation& line = lines->front();
    ASSERT_EQ(line.topCandidates(1).size(), 1u);
    EXPECT_EQ(line.topCandidates(1)[0].string, "Save the document");
    EXPECT_GT(line.candidates[0].confidence, 0.45);
    EXPECT_LE(line.candidates[0].confidence, 1.0);
    const AXRect& box = line.boundingBox;
    EXPECT_GT(box.origin.x, 0.0);
    EXPECT_GT(box.origin.y, 0.0);
    EXPECT_LE(box.origin.x + box.size.width, 1.0);
    EXPECT_LE(box.origin.y + box.size.height, 1.0);
}

TEST(TesseractRecognizer, BoxesHaveTheirOriginAtTheBottomLeft) {
    auto recognizer = makeTesseractRecognizer();
    auto lines = recognizer->recognize(imageFile("tooltip_two_lines.png", 160, 60),
                                       accurateWithoutCorrection());
    ASSERT_TRUE(lines.ok()) << lines.error().describe();
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0].candidates[0].string, "Zoom in");
    EXPECT_EQ((*lines)[1].candidates[0].string, "Ctrl plus");
    // The upper line has the higher vertical centre.
    auto centre = [](const TextObservation& o) {
        return o.boundingBox.origin.y + o.boundingBox.size.height / 2;
    };
    EXPECT_GT(centre((*lines)[0]), centre((*lines)[1]));
}

TEST(TesseractRecognizer, AnImageWithoutTextHasNoObservations) {
    auto recognizer = makeTesseractRecognizer();
    auto lines =
        recognizer->recognize(imageFile("tooltip_blank.png", 120, 30), accurateWithoutCorrection());
    ASSERT_TRUE(lines.ok()) << lines.error().describe();
    EXPECT_TRUE(lines->empty());
}

TEST(TesseractRecognizer, BytesThatAreNoImageFail) {
    auto recognizer = makeTesseractRecognizer();
    EXPECT_FALSE(recognizer->recognize(Image{10, 10, "not a png"}, {}).ok());
    EXPECT_FALSE(recognizer->recognize(Image{}, {}).ok());
}

TEST(TesseractRecognizer, LanguagesWithoutDataFail) {
    auto recognizer = makeTesseractRecognizer();
    TextRecognitionRequest r;
    r.languages = {"xx-YY"};
    EXPECT_FALSE(recognizer->recognize(imageFile("tooltip_save.png", 220, 40), r).ok());
    r.languages = {"en-US", "en-GB"};
    EXPECT_TRUE(recognizer->recognize(imageFile("tooltip_save.png", 220, 40), r).ok());
}

}  // namespace
}  // namespace trel::platform::ocr
