#include "perception/pixelrows/command.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cli/output.h"
#include "perception/pixelrows/crop_pass.h"
#include "perception/pixelrows/levels.h"
#include "perception/pixelrows/pipeline.h"
#include "platform/clock.h"

namespace trel::perception {
namespace {

using nlohmann::json;

constexpr int RUNS_MAX = 50;

// One floating-point number in strtod's notation filling the whole text.
std::optional<double> wholeNumber(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return v;
}

std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int runsArg(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 1;
    std::string_view digits = *text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return 1;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 1;
        // Beyond the 64-bit range the value is not a number at all.
        if (value > (9223372036854775807LL - (c - '0')) / 10) return 1;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value > RUNS_MAX - 1) return RUNS_MAX;
    if (value < 2) return 1;
    return static_cast<int>(value);
}

json rectArray(const Rect& r) {
    return {pixelRowsRound(r.origin.x, 1), pixelRowsRound(r.origin.y, 1),
            pixelRowsRound(r.size.width, 1), pixelRowsRound(r.size.height, 1)};
}

json msList(const std::vector<double>& values) {
    json out = json::array();
    for (double v : values) out.push_back(v);
    return out;
}

double elapsedMs(double start) {
    return pixelRowsRound((platform::clock().now() - start) * 1000, 2);
}

const char* levelWord(bool accurate) {
    return accurate ? "accurate" : "fast";
}

struct Options {
    std::string image;
    Raster decoded;
    Rect bounds;
    std::vector<Rect> dirty;
    std::optional<Rect> crop;
    double targetWidth = PIXEL_ROWS_TARGET_WIDTH;
    std::optional<std::string> level;
    int runs = 1;
    bool full = false;
    bool ci = false;
};

json failureObject(const PixelRowsFailure& failure, const Options& o, const char* level) {
    json out = failure.fields();
    out["ok"] = false;
    out["image"] = o.image;
    out["level"] = level;
    return out;
}

void runStandard(const Options& o) {
    const bool accurate = o.level && *o.level == "accurate";
    const auto level =
        accurate ? platform::RecognitionLevel::Accurate : platform::RecognitionLevel::Fast;
    PixelRowsFrameResult r = pixelRowsFromFrame(o.decoded, o.bounds, o.dirty, o.full, level,
                                                o.targetWidth, PIXEL_ROWS_MAX_ROWS, o.runs);
    if (r.failure) return cli::printJSON(failureObject(*r.failure, o, levelWord(accurate)));
    json regions = json::array();
    for (const Rect& region : r.regions) regions.push_back(rectArray(region));
    cli::printJSON({{"ok", true},
                    {"image", o.image},
                    {"rows", r.rows},
                    {"rowCount", r.rows.size()},
                    {"regions", std::move(regions)},
                    {"scale", pixelRowsRound(r.scale, 4)},
                    {"scaleMs", msList(r.scaleMs)},
                    {"recognizeMs", msList(r.recognizeMs)},
                    {"mode", r.mode},
                    {"source", "cg"},
                    {"level", levelWord(accurate)},
                    {"sourceWidth", o.decoded.width},
                    {"sourceHeight", o.decoded.height},
                    {"width", r.width},
                    {"height", r.height},
                    {"bounds", rectArray(o.bounds)}});
}

void runRendered(const Options& o) {
    const bool accurate = o.level && *o.level == "accurate";
    const auto level =
        accurate ? platform::RecognitionLevel::Accurate : platform::RecognitionLevel::Fast;
    std::vector<double> scaleMs, recognizeMs;
    json rows, regions;
    std::string mode;
    double scale = 1;
    uint32_t width = 0, height = 0;
    for (int run = 0; run < o.runs; ++run) {
        const double start = platform::clock().now();
        auto rendered = pixelRowsScaledImage(o.decoded, o.targetWidth);
        if (!rendered)
            return cli::printJSON({{"ok", false}, {"error", "render-failed"}, {"image", o.image}});
        scaleMs.push_back(elapsedMs(start));
        PixelRowsPass pass = pixelRowsFromScaled(rendered->image, o.bounds, o.dirty, o.full, level,
                                                 PIXEL_ROWS_MAX_ROWS);
        recognizeMs.push_back(pass.recognizeMs);
        if (pass.failure)
            return cli::printJSON(failureObject(*pass.failure, o, levelWord(accurate)));
        if (run == 0) {
            rows = pass.rows;
            regions = json::array();
            for (const Rect& region : pass.regions) regions.push_back(rectArray(region));
            mode = pass.mode;
            scale = rendered->scale;
            width = rendered->image.width;
            height = rendered->image.height;
        }
    }
    cli::printJSON({{"ok", true},
                    {"image", o.image},
                    {"rows", rows},
                    {"rowCount", rows.size()},
                    {"regions", regions},
                    {"scale", pixelRowsRound(scale, 4)},
                    {"scaleMs", msList(scaleMs)},
                    {"recognizeMs", msList(recognizeMs)},
                    {"mode", mode},
                    {"source", "ci"},
                    {"level", levelWord(accurate)},
                    {"sourceWidth", o.decoded.width},
                    {"sourceHeight", o.decoded.height},
                    {"width", width},
                    {"height", height},
                    {"bounds", rectArray(o.bounds)}});
}

void runCrop(const Options& o) {
    PixelRowsLevelChooser chooser(o.level.value_or("auto"), hostIsVirtualMachine(), true);
    std::vector<double> scaleMs, recognizeMs;
    json rows = json::array();
    double scale = 1;
    uint32_t width = 0, height = 0;
    bool firstAccurate = false;
    std::optional<json> fallbackError;
    for (int run = 0; run < o.runs; ++run) {
        const bool accurate = chooser.accurate();
        const bool allowFallback = chooser.mode == "auto";
        auto r = pixelRowsCropPass(o.decoded, o.bounds, *o.crop, accurate, PIXEL_ROWS_MAX_ROWS,
                                   std::nullopt, allowFallback);
        if (!r)
            return cli::printJSON({{"ok", false}, {"error", "crop-failed"}, {"image", o.image}});
        if ((r->failure || r->fallbackFrom) && chooser.mode == "auto" && accurate)
            chooser.demoted = true;
        if (r->fallbackFrom) fallbackError = r->fallbackFrom->fields();
        if (r->failure) {
            json out = failureObject(*r->failure, o, levelWord(r->accurate));
            out["failedRun"] = run;
            return cli::printJSON(out);
        }
        scaleMs.push_back(r->scaleMs);
        recognizeMs.push_back(r->recognizeMs);
        if (run == 0) {
            rows = r->rows;
            scale = r->scale;
            width = r->width;
            height = r->height;
            firstAccurate = r->accurate;
        }
    }
    json out = {{"ok", true},
                {"image", o.image},
                {"rows", rows},
                {"rowCount", rows.size()},
                {"mode", "window"},
                {"level", levelWord(firstAccurate)},
                {"virtualized", chooser.virtualized},
                {"scale", pixelRowsRound(scale, 4)},
                {"scaleMs", msList(scaleMs)},
                {"recognizeMs", msList(recognizeMs)},
                {"sourceWidth", o.decoded.width},
                {"sourceHeight", o.decoded.height},
                {"width", width},
                {"height", height},
                {"crop", rectArray(*o.crop)},
                {"bounds", rectArray(o.bounds)}};
    if (fallbackError) {
        out["fallbackFrom"] = "accurate";
        out["fallbackError"] = *fallbackError;
    }
    cli::printJSON(out);
}

}  // namespace

std::optional<Rect> pixelRowsRectArg(std::string_view text) {
    std::vector<double> numbers;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty())
            if (auto v = wholeNumber(trimSpacesAndTabs(piece))) numbers.push_back(*v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (numbers.size() != 4) return std::nullopt;
    for (double v : numbers)
        if (!std::isfinite(v)) return std::nullopt;
    if (!(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
    return Rect{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}};
}

PixelRowsFrameResult pixelRowsFromFrame(const Raster& image, const Rect& bounds,
                                        const std::vector<Rect>& dirty, bool full,
                                        platform::RecognitionLevel level, double targetWidth,
                                        size_t maxRows, int runs) {
    PixelRowsFrameResult out;
    if (!(bounds.size.width > 0) || !(bounds.size.height > 0)) {
        out.mode = "invalid-bounds";
        out.width = image.width;
        out.height = image.height;
        return out;
    }
    for (int run = 0; run < std::max(runs, 1); ++run) {
        const double start = platform::clock().now();
        std::optional<PixelRowsScaled> scaled;
        if (image.width > 0 && targetWidth > 0 && targetWidth / image.width < 1)
            scaled = pixelRowsScaledImage(image, targetWidth);
        const Raster& read = scaled ? scaled->image : image;
        out.scale = scaled ? static_cast<double>(scaled->image.width) / image.width : 1;
        out.scaleMs.push_back(elapsedMs(start));
        out.width = read.width;
        out.height = read.height;
        PixelRowsPass pass = pixelRowsFromScaled(read, bounds, dirty, full, level, maxRows);
        out.recognizeMs.push_back(pass.recognizeMs);
        if (pass.failure) {
            out.failure = std::move(pass.failure);
            out.rows.clear();
            out.regions = std::move(pass.regions);
            out.mode = std::move(pass.mode);
            return out;
        }
        if (run == 0) {
            out.rows = std::move(pass.rows);
            out.regions = std::move(pass.regions);
            out.mode = std::move(pass.mode);
        }
    }
    return out;
}

void runPixelRows(const std::vector<std::string>& args) {
    auto flag = [&args](std::string_view name) -> std::optional<std::string> {
        const std::string prefix = "--" + std::string(name) + "=";
        for (const std::string& a : args)
            if (a.compare(0, prefix.size(), prefix) == 0) return a.substr(prefix.size());
        return std::nullopt;
    };
    auto has = [&args](std::string_view word) {
        for (const std::string& a : args)
            if (a == word) return true;
        return false;
    };
    Options o;
    auto image = flag("image");
    if (!image)
        return cli::printJSON({{"ok", false}, {"error", "usage"}, {"detail", PIXEL_ROWS_USAGE}});
    o.image = *image;
    auto decoded = decodeImageFile(o.image);
    if (!decoded)
        return cli::printJSON({{"ok", false}, {"error", "image-unreadable"}, {"image", o.image}});
    o.decoded = std::move(decoded).value();
    const Rect whole{{0, 0},
                     {static_cast<double>(o.decoded.width), static_cast<double>(o.decoded.height)}};
    auto bounds = flag("bounds");
    o.bounds = bounds ? pixelRowsRectArg(*bounds).value_or(whole) : whole;
    if (auto dirty = flag("dirty")) {
        std::string_view rest = *dirty;
        while (true) {
            const size_t semicolon = rest.find(';');
            const std::string_view piece = rest.substr(0, semicolon);
            if (!piece.empty())
                if (auto r = pixelRowsRectArg(piece)) o.dirty.push_back(*r);
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
    }
    o.level = flag("level");
    if (auto width = flag("max-width"))
        if (auto v = wholeNumber(*width); v && !std::isnan(*v)) o.targetWidth = *v;
    o.runs = runsArg(flag("runs"));
    o.full = has("--full") || o.dirty.empty();
    if (auto crop = flag("crop")) o.crop = pixelRowsRectArg(*crop);
    o.ci = has("--ci");
    if (o.crop) return runCrop(o);
    if (o.ci) return runRendered(o);
    runStandard(o);
}

}  // namespace trel::perception
