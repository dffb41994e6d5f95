#include "platform/ocr/tesseract_recognizer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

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

TEST(TesseractRecognizer, ARangeOfTheStringHasTheBoxOfItsCharacters) {
    auto recognizer = makeTesseractRecognizer();
    auto lines =
        recognizer->recognize(imageFile("tooltip_save.png", 220, 40), accurateWithoutCorrection());
    ASSERT_TRUE(lines.ok()) << lines.error().describe();
    ASSERT_EQ(lines->size(), 1u);
    const TextObservation& line = lines->front();
    const RecognizedText& text = line.candidates[0];
    ASSERT_EQ(text.string, "Save the document");
    auto save = text.boundingBox({0, 4});
    auto document = text.boundingBox({9, 8});
    ASSERT_TRUE(save && document);
    // Left to right, inside the line's box, "Save" narrower than "document".
    EXPECT_LT(save->origin.x + save->size.width, document->origin.x);
    EXPECT_GE(save->origin.x, line.boundingBox.origin.x - 1e-9);
    EXPECT_LE(document->origin.x + document->size.width,
              line.boundingBox.origin.x + line.boundingBox.size.width + 1e-9);
    EXPECT_LT(save->size.width, document->size.width);
    // A range beyond the string has no box.
    EXPECT_FALSE(text.boundingBox({10, 8}));
}

TEST(TesseractRecognizer, TextLowerThanTheMinimumHeightIsNotRead) {
    auto recognizer = makeTesseractRecognizer();
    TextRecognitionRequest r = accurateWithoutCorrection();
    r.minimumTextHeight = 0.9;
    auto lines = recognizer->recognize(imageFile("tooltip_save.png", 220, 40), r);
    ASSERT_TRUE(lines.ok()) << lines.error().describe();
    EXPECT_TRUE(lines->empty());
}

TEST(RecognizedText, RangesMustFitTheStringAndTakeTheUnionOfTheirParts) {
    RecognizedText t{
        "a\xf0\x9f\x98\x80"
        "b",
        1,
        {{{0, 1}, {{0.0, 0.0}, {0.1, 0.2}}},
         {{1, 2}, {{0.1, 0.0}, {0.2, 0.3}}},
         {{3, 1}, {{0.3, 0.1}, {0.1, 0.1}}}}};
    EXPECT_EQ(t.boundingBox({0, 4}), (AXRect{{0.0, 0.0}, {0.4, 0.3}}));
    EXPECT_EQ(t.boundingBox({3, 1}), (AXRect{{0.3, 0.1}, {0.1, 0.1}}));
    EXPECT_FALSE(t.boundingBox({2, 1})) << "half a surrogate pair";
    EXPECT_FALSE(t.boundingBox({0, 0}));
    EXPECT_FALSE(t.boundingBox({3, 2}));
    const RecognizedText unknown{"ab", 1, {}};
    EXPECT_FALSE(unknown.boundingBox({0, 1})) << "no parts known";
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

TEST(TesseractRecognizer, NamesTheLanguagesItHasDataFor) {
    auto recognizer = makeTesseractRecognizer();
    auto tags = recognizer->supportedLanguages(RecognitionLevel::Fast);
    ASSERT_TRUE(tags.ok()) << tags.error().describe();
    EXPECT_NE(std::find(tags->begin(), tags->end(), "en-US"), tags->end());
    EXPECT_EQ(recognizer->supportedLanguages(RecognitionLevel::Accurate).valueOr({}), *tags);
}

TEST(TesseractRecognizer, ACancelledRequestStopsWithTheCancelledError) {
    auto recognizer = makeTesseractRecognizer();
    TextRecognitionRequest request = accurateWithoutCorrection();
    request.cancellation = std::make_shared<RecognitionCancellation>();
    request.cancellation->cancel();
    auto lines = recognizer->recognize(imageFile("tooltip_save.png", 220, 40), request);
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().code, RECOGNITION_CANCELLED);
    EXPECT_EQ(lines.error().domainName, RECOGNITION_ERROR_DOMAIN);
    // A cancel that arrives while the engine works stops it too (the flag it polls is set).
    TextRecognitionRequest running = accurateWithoutCorrection();
    running.cancellation = std::make_shared<RecognitionCancellation>();
    std::thread canceller([c = running.cancellation] { c->cancel(); });
    auto second = recognizer->recognize(imageFile("tooltip_two_lines.png", 160, 60), running);
    canceller.join();
    if (!second.ok()) {
        EXPECT_EQ(second.error().code, RECOGNITION_CANCELLED);
    }
    EXPECT_TRUE(running.cancellation->cancelled());
}

TEST(TesseractRecognizer, EngineErrorsNameTheEngineDomain) {
    auto recognizer = makeTesseractRecognizer();
    auto lines = recognizer->recognize(Image{10, 10, "not a png"}, {});
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().domainName, "org.tesseract-ocr");
}

TEST(TesseractRecognizer, LanguagesWithoutDataFail) {
    auto recognizer = makeTesseractRecognizer();
    TextRecognitionRequest r;
    r.languages = {"xx-YY"};
    EXPECT_FALSE(recognizer->recognize(imageFile("tooltip_save.png", 220, 40), r).ok());
    r.languages = {"en-US", "en-GB"};
    EXPECT_TRUE(recognizer->recognize(imageFile("tooltip_save.png", 220, 40), r).ok());
}

// The engine module this test sits beside, named explicitly.
std::string moduleBesideTest() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "trel-ocr-engine.so";
}

bool engineMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libtesseract") != std::string::npos) return true;
    return false;
}

TEST(TesseractRecognizer, TheEngineIsLoadedByTheFirstRecognitionOnly) {
    // In a fresh process: other tests of this program may have loaded the engine already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto recognizer = makeTesseractRecognizer();
            const bool atStart = engineMapped();
            auto lines = recognizer->recognize(imageFile("tooltip_save.png", 220, 40),
                                               accurateWithoutCorrection());
            std::_Exit(!atStart && lines.ok() && engineMapped() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TesseractRecognizer, ConcurrentFirstRecognitionsShareOneLoad) {
    auto recognizer = makeTesseractRecognizer(moduleBesideTest());
    const Image image = imageFile("tooltip_save.png", 220, 40);
    std::vector<std::string> read(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < read.size(); ++i)
        threads.emplace_back([&, i] {
            auto lines = recognizer->recognize(image, accurateWithoutCorrection());
            if (lines.ok() && lines->size() == 1) read[i] = lines->front().candidates[0].string;
        });
    for (auto& t : threads) t.join();
    for (const auto& r : read) EXPECT_EQ(r, "Save the document");
}

// A module that cannot be used fails every recognition, as an engine that cannot start does.
struct UnusableModule {
    std::string name;
    std::function<std::string(const std::string& dir)> path;  // made inside a scratch folder
    std::string failingCall;
};

class UnusableModuleTest : public ::testing::TestWithParam<UnusableModule> {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "trel-ocr.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        cwd_ = std::filesystem::current_path();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::current_path(cwd_, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
    std::filesystem::path cwd_;
};

TEST_P(UnusableModuleTest, FailsTheRecognitionEveryTime) {
    auto recognizer = makeTesseractRecognizer(GetParam().path(dir_));
    const Image image = imageFile("tooltip_save.png", 220, 40);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto lines = recognizer->recognize(image, accurateWithoutCorrection());
        ASSERT_FALSE(lines.ok());
        EXPECT_EQ(lines.error().domain, ErrorDomain::Platform);
        EXPECT_EQ(lines.error().call, GetParam().failingCall) << lines.error().describe();
        EXPECT_FALSE(lines.error().message.empty());
    }
}

std::string writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    TesseractRecognizer, UnusableModuleTest,
    ::testing::Values(
        UnusableModule{"Missing",
                       [](const std::string& dir) { return dir + "/trel-ocr-engine.so"; },
                       "dlopen"},
        UnusableModule{"NotASharedObject",
                       [](const std::string& dir) {
                           return writeFile(dir + "/trel-ocr-engine.so", "not an object file");
                       },
                       "dlopen"},
        UnusableModule{"WithoutTheEngineFunctions",
                       [](const std::string&) {
                           // The C library: a shared object, but no engine.
                           Dl_info info{};
                           ::dladdr(reinterpret_cast<void*>(&::getpid), &info);
                           return std::string(info.dli_fname != nullptr ? info.dli_fname : "");
                       },
                       "dlsym"},
        UnusableModule{"RelativePath",
                       [](const std::string& dir) {
                           // A working module in the current folder is still not loaded.
                           std::filesystem::copy_file(moduleBesideTest(),
                                                      dir + "/trel-ocr-engine.so");
                           std::filesystem::current_path(dir);
                           return std::string("./trel-ocr-engine.so");
                       },
                       "dlopen"},
        UnusableModule{"EmptyPath", [](const std::string&) { return std::string(); }, "dlopen"}),
    [](const ::testing::TestParamInfo<UnusableModule>& info) { return info.param.name; });

}  // namespace
}  // namespace trel::platform::ocr
