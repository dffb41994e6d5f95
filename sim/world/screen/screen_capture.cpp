// Captures of a screen rectangle (sim/README.md, "Captures of a screen rectangle"): the on-screen
// windows' images painted back to front, and what the world's recognizer reads in the result.

#include "sim/world/screen/screen_capture.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/windowserver.h"
#include "sim/world/simulator.h"
#include "sim/world/world.h"

namespace trel::sim {

using nlohmann::json;
using platform::AXRect;

namespace {

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

constexpr l_uint32 WHITE = 0xffffff00;  // leptonica's RGBA word

double maxX(const AXRect& r) {
    return r.origin.x + r.size.width;
}
double maxY(const AXRect& r) {
    return r.origin.y + r.size.height;
}

// A rectangle with non-negative sides, as the platform reads one with negative sides.
AXRect standardised(const AXRect& r) {
    return AXRect{{std::min(r.origin.x, maxX(r)), std::min(r.origin.y, maxY(r))},
                  {std::fabs(r.size.width), std::fabs(r.size.height)}};
}

std::optional<AXRect> intersection(const AXRect& a, const AXRect& b) {
    const double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    const double x1 = std::min(maxX(a), maxX(b)), y1 = std::min(maxY(a), maxY(b));
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return AXRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

// Half-open, so that two windows side by side never both hold a point.
bool holds(const AXRect& r, double x, double y) {
    return x >= r.origin.x && x < maxX(r) && y >= r.origin.y && y < maxY(r);
}

bool meetsAny(const AXRect& r, const std::vector<AXRect>& areas) {
    return std::any_of(areas.begin(), areas.end(),
                       [&](const AXRect& a) { return intersection(r, a).has_value(); });
}

long pixels(double points) {
    return std::lround(points);
}

// A window's image as 24-bit colour at the window's size in points; a plain white one when its
// bytes do not decode (the world's image may be a bare header).
PixPtr windowPixels(const CaptureLayer& layer, l_int32 w, l_int32 h) {
    PixPtr decoded;
    if (layer.image != nullptr && !layer.image->png.empty())
        decoded.reset(pixReadMem(reinterpret_cast<const l_uint8*>(layer.image->png.data()),
                                 layer.image->png.size()));
    if (decoded) {
        PixPtr rgb(pixConvertTo32(decoded.get()));
        // Transparent pixels of a window show the white behind it, not their colour.
        if (rgb && pixGetSpp(rgb.get()) == 4) rgb.reset(pixAlphaBlendUniform(rgb.get(), WHITE));
        if (rgb && (pixGetWidth(rgb.get()) != w || pixGetHeight(rgb.get()) != h))
            rgb.reset(pixScaleToSize(rgb.get(), w, h));
        if (rgb) return rgb;
    }
    PixPtr blank(pixCreate(w, h, 32));
    if (blank) pixSetAll(blank.get());
    return blank;
}

std::optional<std::string> encodePNG(Pix* pix) {
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMem(&data, &size, pix, IFF_PNG) != 0 || data == nullptr) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return bytes;
}

json boxJSON(const AXRect& r) {
    return json::array({r.origin.x, r.origin.y, r.size.width, r.size.height});
}

// What the recognizer reads in the composition: null when a contributing window leaves its
// reading to the real engine, the front-most contributor's failure, else the visible lines.
json composedReads(const AXRect& rect, const std::vector<AXRect>& areas,
                   const std::vector<CaptureLayer>& layers) {
    std::vector<size_t> contributing;
    for (size_t i = 0; i < layers.size(); ++i)
        if (meetsAny(layers[i].frame, areas)) contributing.push_back(i);
    for (size_t i : contributing)
        if (layers[i].reads == nullptr || layers[i].reads->is_null()) return nullptr;
    for (size_t i : contributing)
        if (layers[i].reads->is_object()) return *layers[i].reads;

    struct Line {
        double top, left;
        json line;
    };
    std::vector<Line> lines;
    for (size_t i : contributing) {
        const AXRect& frame = layers[i].frame;
        for (const json& read : *layers[i].reads) {
            // A line without a box is somewhere in its window: the whole image.
            AXRect box{{0, 0}, {1, 1}};
            if (auto b = read.find("box"); b != read.end() && b->is_array() && b->size() == 4)
                box = {{(*b)[0].get<double>(), (*b)[1].get<double>()},
                       {(*b)[2].get<double>(), (*b)[3].get<double>()}};
            box = standardised(box);
            const double cx =
                frame.origin.x + frame.size.width * (box.origin.x + box.size.width / 2);
            const double cy =
                frame.origin.y + frame.size.height * (1 - box.origin.y - box.size.height / 2);
            if (!holds(rect, cx, cy)) continue;
            if (!std::any_of(areas.begin(), areas.end(),
                             [&](const AXRect& a) { return holds(a, cx, cy); }))
                continue;
            bool covered = false;
            for (size_t j = 0; j < i && !covered; ++j) covered = holds(layers[j].frame, cx, cy);
            if (covered) continue;
            const AXRect mapped = mapReadBox(frame, box, rect);
            json line = {{"text", read.value("text", std::string())}};
            if (read.contains("confidence")) line["confidence"] = read["confidence"];
            if (read.contains("ranges")) line["ranges"] = read["ranges"];
            line["box"] = boxJSON(mapped);
            lines.push_back({maxY(mapped), mapped.origin.x, std::move(line)});
        }
    }
    // In reading order, as an engine gives them: top to bottom, then left to right.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.top != b.top ? a.top > b.top : a.left < b.left;
    });
    json out = json::array();
    for (Line& l : lines) out.push_back(std::move(l.line));
    return out;
}

void quietImageLibrary() {
    // Undecodable window images are expected (bare headers); the library need not say so.
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

}  // namespace

AXRect mapReadBox(const AXRect& frame, const AXRect& box, const AXRect& rect) {
    const AXRect b = standardised(box);
    const double gx0 = frame.origin.x + frame.size.width * b.origin.x;
    const double gx1 = frame.origin.x + frame.size.width * maxX(b);
    const double gTop = frame.origin.y + frame.size.height * (1 - maxY(b));
    const double gBottom = frame.origin.y + frame.size.height * (1 - b.origin.y);
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const double x0 = unit((gx0 - rect.origin.x) / rect.size.width);
    const double x1 = unit((gx1 - rect.origin.x) / rect.size.width);
    const double y0 = unit((maxY(rect) - gBottom) / rect.size.height);
    const double y1 = unit((maxY(rect) - gTop) / rect.size.height);
    return AXRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

namespace {

// The composition of `layers` over `rect` at one pixel per point, on white; `areas` are the
// visible parts of the rectangle. Nothing when the rectangle is unusable or shows nothing.
PixPtr composeCanvas(const AXRect& rect, const std::vector<AXRect>& areas,
                     const std::vector<CaptureLayer>& layers) {
    quietImageLibrary();
    const auto width = static_cast<l_int32>(std::max(1L, pixels(rect.size.width)));
    const auto height = static_cast<l_int32>(std::max(1L, pixels(rect.size.height)));
    PixPtr canvas(pixCreate(width, height, 32));
    if (!canvas) return nullptr;
    pixSetAll(canvas.get());

    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        if (!meetsAny(layer->frame, areas)) continue;
        const auto fw = static_cast<l_int32>(std::max(1L, pixels(layer->frame.size.width)));
        const auto fh = static_cast<l_int32>(std::max(1L, pixels(layer->frame.size.height)));
        PixPtr src = windowPixels(*layer, fw, fh);
        if (!src) continue;
        // The window's top-left pixel on the canvas; every edge is rounded the same way.
        const long fx = pixels(layer->frame.origin.x - rect.origin.x);
        const long fy = pixels(layer->frame.origin.y - rect.origin.y);
        for (const AXRect& area : areas) {
            auto clip = intersection(layer->frame, area);
            if (!clip) continue;
            const long dx = pixels(clip->origin.x - rect.origin.x);
            const long dy = pixels(clip->origin.y - rect.origin.y);
            const long dw = pixels(maxX(*clip) - rect.origin.x) - dx;
            const long dh = pixels(maxY(*clip) - rect.origin.y) - dy;
            if (dw <= 0 || dh <= 0) continue;
            pixRasterop(canvas.get(), static_cast<l_int32>(dx), static_cast<l_int32>(dy),
                        static_cast<l_int32>(dw), static_cast<l_int32>(dh), PIX_SRC, src.get(),
                        static_cast<l_int32>(dx - fx), static_cast<l_int32>(dy - fy));
        }
    }
    return canvas;
}

std::optional<AXRect> usableRect(const AXRect& given) {
    const AXRect rect = standardised(given);
    if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !(rect.size.width > 0) ||
        !(rect.size.height > 0) || !(rect.size.width <= SCREEN_CAPTURE_MAX_SIDE) ||
        !(rect.size.height <= SCREEN_CAPTURE_MAX_SIDE))
        return std::nullopt;
    return rect;
}

std::vector<AXRect> visibleAreas(const AXRect& rect, const std::vector<AXRect>& visible) {
    std::vector<AXRect> areas;
    for (const AXRect& v : visible)
        if (auto a = intersection(standardised(v), rect)) areas.push_back(*a);
    return areas;
}

}  // namespace

std::optional<ScreenCapture> composeScreen(const AXRect& given, const std::vector<AXRect>& visible,
                                           const std::vector<CaptureLayer>& layers) {
    auto rect = usableRect(given);
    if (!rect) return std::nullopt;
    std::vector<AXRect> areas = visibleAreas(*rect, visible);
    if (areas.empty()) return std::nullopt;
    PixPtr canvas = composeCanvas(*rect, areas, layers);
    if (!canvas) return std::nullopt;

    auto png = encodePNG(canvas.get());
    if (!png) return std::nullopt;
    ScreenCapture capture;
    capture.image =
        platform::Image{static_cast<uint32_t>(pixGetWidth(canvas.get())),
                        static_cast<uint32_t>(pixGetHeight(canvas.get())), std::move(*png)};
    capture.reads = composedReads(*rect, areas, layers);
    return capture;
}

std::optional<FramePixels> composeFrame(const AXRect& given, const std::vector<AXRect>& visible,
                                        const std::vector<CaptureLayer>& layers, int64_t width,
                                        int64_t height) {
    auto rect = usableRect(given);
    if (!rect || width < 1 || height < 1 || width > SCREEN_CAPTURE_MAX_SIDE ||
        height > SCREEN_CAPTURE_MAX_SIDE)
        return std::nullopt;
    std::vector<AXRect> areas = visibleAreas(*rect, visible);
    if (areas.empty()) return std::nullopt;
    PixPtr canvas = composeCanvas(*rect, areas, layers);
    if (!canvas) return std::nullopt;
    if (pixGetWidth(canvas.get()) != width || pixGetHeight(canvas.get()) != height)
        canvas.reset(pixScaleToSize(canvas.get(), static_cast<l_int32>(width),
                                    static_cast<l_int32>(height)));
    if (!canvas || pixGetDepth(canvas.get()) != 32) return std::nullopt;
    FramePixels out;
    out.width = width;
    out.height = height;
    // Boxes are normalised, so scaling leaves them as they are.
    out.reads = composedReads(*rect, areas, layers);
    out.bgra.resize(static_cast<size_t>(width * height * 4));
    for (l_int32 y = 0; y < height; ++y) {
        const l_uint32* row = pixGetData(canvas.get()) + y * pixGetWpl(canvas.get());
        char* dst = out.bgra.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (l_int32 x = 0; x < width; ++x) {
            // leptonica keeps a pixel as 0xRRGGBBAA; frames are blue, green, red, alpha bytes.
            const l_uint32 p = row[x];
            dst[4 * x] = static_cast<char>((p >> 8) & 0xff);
            dst[4 * x + 1] = static_cast<char>((p >> 16) & 0xff);
            dst[4 * x + 2] = static_cast<char>((p >> 24) & 0xff);
            dst[4 * x + 3] = static_cast<char>(0xff);
        }
    }
    return out;
}

std::optional<FramePixels> composeFrame(const FrameScene& scene) {
    return composeFrame(scene.area, {scene.area}, scene.layers, scene.width, scene.height);
}

namespace {

bool sameRect(const AXRect& a, const AXRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

}  // namespace

bool FrameScene::sameAs(const FrameScene& other) const {
    if (!sameRect(area, other.area) || width != other.width || height != other.height ||
        layers.size() != other.layers.size())
        return false;
    for (size_t i = 0; i < layers.size(); ++i)
        if (!sameRect(layers[i].frame, other.layers[i].frame) ||
            layers[i].image != other.layers[i].image || layers[i].reads != other.layers[i].reads)
            return false;
    return true;
}

void CaptureMemory::remember(std::string png, json reads) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const auto& e) { return e.first == png; }),
                   entries_.end());
    entries_.emplace_back(std::move(png), std::move(reads));
    while (entries_.size() > SCREEN_CAPTURE_REMEMBERED) entries_.pop_front();
}

std::optional<json> CaptureMemory::find(std::string_view png) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->first == png) return it->second;
    return std::nullopt;
}

// ---- World ------------------------------------------------------------------------------------

namespace {

// The image of an on-screen window, by the rules of World::windowImage.
std::shared_ptr<const WindowImage> shownImage(const World& w, uint32_t number) {
    for (const auto& a : w.apps()) {
        if (!a->running || a->hidden) continue;
        for (const auto& [id, n] : a->nodes) {
            if (n.role != "AXWindow" || n.windowNumber != static_cast<int64_t>(number)) continue;
            auto minimised = n.attributes.find("AXMinimized");
            if (minimised != n.attributes.end() && minimised->second.boolean() &&
                *minimised->second.boolean())
                return nullptr;
            return n.image;
        }
    }
    return nullptr;
}

}  // namespace

namespace {

// The on-screen windows `list` names that have content, front first, leaving out `excluded`.
void shownLayers(const World& w, const AXValue& list, const std::set<pid_t>& excluded,
                 std::vector<std::shared_ptr<const WindowImage>>& held,
                 std::vector<CaptureLayer>& layers) {
    const platform::AXArray* rows = list.array();
    if (!rows) return;
    for (const AXValue& row : *rows) {
        const platform::AXDictionary* d = row.dictionary();
        if (d == nullptr) continue;
        auto at = [d](std::string_view key) -> const AXValue* {
            auto it = d->find(key);
            return it == d->end() ? nullptr : &it->second;
        };
        const AXValue* number = at(platform::WINDOW_NUMBER_KEY);
        const AXValue* onScreen = at(platform::WINDOW_IS_ONSCREEN_KEY);
        const AXValue* bounds = at(platform::WINDOW_BOUNDS_KEY);
        if (!number || !number->integer() || !onScreen || !onScreen->boolean() ||
            !*onScreen->boolean() || !bounds)
            continue;
        if (!excluded.empty()) {
            const AXValue* owner = at(platform::WINDOW_OWNER_PID_KEY);
            if (owner && owner->integer() && excluded.count(static_cast<pid_t>(*owner->integer())))
                continue;
        }
        auto frame = platform::rectFromDictionaryRepresentation(*bounds);
        if (!frame || *number->integer() <= 0 || *number->integer() > UINT32_MAX) continue;
        auto image = shownImage(w, static_cast<uint32_t>(*number->integer()));
        if (!image) continue;  // a window the world gives no content shows nothing
        held.push_back(image);
        layers.push_back({standardised(*frame), &image->image, &image->reads});
    }
}

}  // namespace

std::optional<platform::Image> World::screenImage(const AXRect& rect, uint32_t options,
                                                  uint32_t relativeTo) {
    if (!permissions_.screen.state) return std::nullopt;
    // A world without displays has one screen without edges.
    std::vector<AXRect> visible =
        displays_.declared() ? displays_.activeBounds() : std::vector<AXRect>{standardised(rect)};

    std::vector<std::shared_ptr<const WindowImage>> held;
    std::vector<CaptureLayer> layers;
    shownLayers(*this, windowList(options, relativeTo), {}, held, layers);
    auto capture = composeScreen(rect, visible, layers);
    if (!capture) return std::nullopt;
    captures_.remember(capture->image.png, std::move(capture->reads));
    return std::move(capture->image);
}

FrameScene World::frameScene(const AXRect& area, const std::set<pid_t>& excluded, int64_t width,
                             int64_t height) {
    FrameScene scene;
    scene.area = area;
    scene.width = width;
    scene.height = height;
    shownLayers(*this, listWindows(platform::WINDOW_LIST_ON_SCREEN_ONLY, platform::NULL_WINDOW_ID),
                excluded, scene.held, scene.layers);
    return scene;
}

std::optional<FramePixels> World::displayPixels(const AXRect& area, const std::set<pid_t>& excluded,
                                                int64_t width, int64_t height) {
    return composeFrame(frameScene(area, excluded, width, height));
}

json Simulator::wsScreenImage(const json& r, const Peer&) {
    const json& rect = platform::sim::field(r, "rect");
    auto options = platform::sim::intField(r, "options").value_or(0);
    auto window = platform::sim::intField(r, "window").value_or(0);
    if (!rect.is_array() || rect.size() != 4 ||
        !std::all_of(rect.begin(), rect.end(), [](const json& v) { return v.is_number(); }) ||
        options < 0 || options > UINT32_MAX || window < 0 || window > UINT32_MAX)
        return json::object();
    const AXRect area{{rect[0].get<double>(), rect[1].get<double>()},
                      {rect[2].get<double>(), rect[3].get<double>()}};
    return withWorld([&](World& w) {
        auto image =
            w.screenImage(area, static_cast<uint32_t>(options), static_cast<uint32_t>(window));
        if (!image) return json::object();
        return json{{"v",
                     {{"w", image->pixelWidth},
                      {"h", image->pixelHeight},
                      {"png", platform::sim::base64Encode(image->png)}}}};
    });
}

}  // namespace trel::sim
