// The pixel-row pass over a 1440 × 900 screenshot of real text, read by tesseract at the fast
// level: the whole frame against one dirty line, three dirty lines far apart (three regions) and
// five (more than the pass reads as regions, so the whole frame again). Median of 5 runs each, as
// ratios to the whole frame in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "perception/image/raster.h"
#include "perception/pixelrows/levels.h"
#include "perception/pixelrows/pipeline.h"
#include "platform/ocr/tesseract_recognizer.h"
#include "platform/services.h"

namespace {

using namespace trel::perception;

constexpr int RUNS = 5;

// The screenshot's text lines (bench/pixelrows_screen.png): 24 lines, alternating columns.
Rect line(int i) {
    const double x = (i % 2) * 700 + 40, baseline = 44 + 36 * i;
    return Rect{{x, baseline - 17}, {400, 24}};
}

struct Measured {
    double medianMs;
    size_t rows, regions;
    std::string mode;
};

Measured measure(const Raster& image, const std::vector<Rect>& dirty, bool full) {
    const Rect bounds{{0, 0},
                      {static_cast<double>(image.width), static_cast<double>(image.height)}};
    std::vector<double> ms;
    PixelRowsPass last;
    for (int r = 0; r < RUNS; ++r) {
        const auto start = std::chrono::steady_clock::now();
        last =
            pixelRowsFromScaled(image, bounds, dirty, full, trel::platform::RecognitionLevel::Fast);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (last.failure) {
            std::fprintf(stderr, "recognition failed: %s\n", last.failure->fields().dump().c_str());
            std::exit(1);
        }
    }
    std::sort(ms.begin(), ms.end());
    return {ms[RUNS / 2], last.rows.size(), last.regions.size(), last.mode};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : TREL_BENCH_SCREENSHOT;
    auto recognizer = trel::platform::ocr::makeTesseractRecognizer();
    trel::platform::Services services;
    services.textRecognizer = recognizer.get();
    trel::platform::install(services);
    auto image = decodeImageFile(path);
    if (!image) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), image.error().describe().c_str());
        return 1;
    }
    // Languages are asked once per process; not part of any case.
    (void)PixelRowsLanguages::forLevel(trel::platform::RecognitionLevel::Fast);

    const Measured whole = measure(*image, {}, true);
    struct Case {
        const char* name;
        std::vector<Rect> dirty;
        double goal;
    } cases[] = {
        {"one dirty line", {line(5)}, 0.35},
        {"three dirty lines far apart", {line(1), line(11), line(21)}, 0.7},
        {"five dirty lines far apart", {line(1), line(6), line(11), line(16), line(21)}, 1.1}};
    std::printf("pixelrows %ux%u fast, median of %d\n", image->width, image->height, RUNS);
    std::printf("  %-30s %9.1f ms  rows %3zu  regions %zu  mode %s\n", "whole frame",
                whole.medianMs, whole.rows, whole.regions, whole.mode.c_str());
    bool met = true;
    for (const Case& c : cases) {
        const Measured m = measure(*image, c.dirty, false);
        const double ratio = m.medianMs / whole.medianMs;
        met = met && ratio <= c.goal;
        std::printf(
            "  %-30s %9.1f ms  rows %3zu  regions %zu  mode %-5s  %.3fx whole (goal <= %.2fx) %s\n",
            c.name, m.medianMs, m.rows, m.regions, m.mode.c_str(), ratio, c.goal,
            ratio <= c.goal ? "met" : "MISSED");
    }
    return met ? 0 : 2;
}
