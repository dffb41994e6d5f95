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

struct Case {
    const char* name;
    std::vector<Rect> dirty;
    bool full;
    double goal;  // of the ratio to the whole frame; 0 for the whole frame itself
    std::vector<double> ms;
    PixelRowsPass last;
};

// One run of every case per round, so a change of load on the machine touches all cases alike.
void measure(const Raster& image, std::vector<Case>& cases) {
    const Rect bounds{{0, 0},
                      {static_cast<double>(image.width), static_cast<double>(image.height)}};
    for (int r = 0; r < RUNS; ++r)
        for (Case& c : cases) {
            const auto start = std::chrono::steady_clock::now();
            c.last = pixelRowsFromScaled(image, bounds, c.dirty, c.full,
                                         trel::platform::RecognitionLevel::Fast);
            c.ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (c.last.failure) {
                std::fprintf(stderr, "recognition failed: %s\n",
                             c.last.failure->fields().dump().c_str());
                std::exit(1);
            }
        }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

    std::vector<Case> cases = {
        {"whole frame", {}, true, 0, {}, {}},
        {"one dirty line", {line(5)}, false, 0.35, {}, {}},
        {"three dirty lines far apart", {line(1), line(11), line(21)}, false, 0.7, {}, {}},
        {"five dirty lines far apart",
         {line(1), line(6), line(11), line(16), line(21)},
         false,
         1.1,
         {},
         {}}};
    measure(*image, cases);
    const double whole = median(cases[0].ms);
    std::printf("pixelrows %ux%u fast, median of %d (rounds interleaved)\n", image->width,
                image->height, RUNS);
    bool met = true;
    for (const Case& c : cases) {
        const double m = median(c.ms), ratio = m / whole;
        std::printf("  %-28s %9.1f ms  rows %3zu  regions %zu  mode %-5s", c.name, m,
                    c.last.rows.size(), c.last.regions.size(), c.last.mode.c_str());
        if (c.goal > 0) {
            met = met && ratio <= c.goal;
            std::printf("  %.3fx whole (goal <= %.2fx) %s", ratio, c.goal,
                        ratio <= c.goal ? "met" : "MISSED");
        }
        std::printf("\n");
    }
    return met ? 0 : 2;
}
