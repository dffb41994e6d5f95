#include "perception/eyes/frame_sink.h"

#include <algorithm>
#include <cmath>

#include "dump/walker/geometry.h"
#include "perception/pixelrows/records.h"
#include "platform/clock.h"
#include "platform/windowserver.h"

namespace trel::perception {

using nlohmann::json;

namespace {

// Rectangles past this magnitude are no screen area: they are skipped like entries of another
// kind, so later arithmetic in points and pixels stays exact.
constexpr double RECT_NUMBER_LIMIT = 2147483648.0;

bool usableNumber(double v) {
    return std::isfinite(v) && std::fabs(v) < RECT_NUMBER_LIMIT;
}

std::optional<Rect> usableRect(const std::optional<Rect>& r) {
    if (!r) return std::nullopt;
    if (!usableNumber(r->origin.x) || !usableNumber(r->origin.y) || !usableNumber(r->size.width) ||
        !usableNumber(r->size.height))
        return std::nullopt;
    return r;
}

const platform::AXValue* entry(const platform::AXDictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// The frame's pixels as the tile check reads them; nothing when they cannot be checked.
struct Pixels {
    const uint8_t* base = nullptr;
    int64_t width = 0, height = 0, bytesPerRow = 0;
};
std::optional<Pixels> checkablePixels(const platform::PixelBuffer& b) {
    if (b.pixelFormatType != platform::PIXEL_FORMAT_BGRA || b.planar) return std::nullopt;
    if (b.lockBaseAddress() != platform::CV_RETURN_SUCCESS) return std::nullopt;
    const uint8_t* base = b.baseAddress();
    if (base == nullptr) {
        b.unlockBaseAddress();
        return std::nullopt;
    }
    Pixels p{base, static_cast<int64_t>(b.width), static_cast<int64_t>(b.height),
             static_cast<int64_t>(b.bytesPerRow)};
    // A buffer shorter than its rows need cannot be read safely: unchecked, like other formats.
    if (p.bytesPerRow > 0 && p.height > 0 &&
        b.dataSize() / static_cast<size_t>(p.bytesPerRow) < static_cast<size_t>(p.height)) {
        b.unlockBaseAddress();
        return std::nullopt;
    }
    return p;
}

json rectArray(const Rect& r) {
    return json::array({eyesRound(r.origin.x), eyesRound(r.origin.y), eyesRound(r.size.width),
                        eyesRound(r.size.height)});
}

}  // namespace

std::string eyesFrameStatusWord(int64_t status) {
    switch (status) {
        case 0:
            return "complete";
        case 1:
            return "idle";
        case 2:
            return "blank";
        case 3:
            return "suspended";
        case 4:
            return "started";
        case 5:
            return "stopped";
        default:
            return "unknown";
    }
}

bool eyesRegionDue(bool stale, int64_t painted, bool caretOnly, double sinceRegion) {
    if (stale) return true;
    return painted > 0 && !caretOnly && sinceRegion >= EYES_REGION_EVERY;
}

std::string eyesFrameClass(const std::string& status, int64_t relevant) {
    if (status == "complete") return relevant > 0 ? "dirty" : "quiet";
    if (status == "idle") return "quiet";
    return status;
}

bool eyesEmitFrame(const std::string& frameClass, const std::string& lastClass, double now,
                   double lastQuietEmit) {
    return frameClass == "dirty" || frameClass != lastClass ||
           now - lastQuietEmit >= EYES_QUIET_FRAME_EVERY;
}

std::vector<Rect> eyesPixelRects(const platform::AXDictionary& info, double outputWidth,
                                 double outputHeight) {
    std::vector<Rect> out;
    const platform::AXValue* dirty = entry(info, platform::FRAME_INFO_DIRTY_RECTS);
    const platform::AXArray* list = dirty ? dirty->array() : nullptr;
    if (!list) {
        out.push_back(Rect{{0, 0}, {outputWidth, outputHeight}});
    } else {
        for (const platform::AXValue& v : *list) {
            std::optional<Rect> r;
            if (const Rect* boxed = v.rect())
                r = *boxed;
            else if (v.dictionary())
                r = platform::rectFromDictionaryRepresentation(v);
            if (auto kept = usableRect(r)) out.push_back(*kept);
        }
    }
    out.erase(
        std::remove_if(out.begin(), out.end(),
                       [](const Rect& r) { return !(r.size.width > 0) || !(r.size.height > 0); }),
        out.end());
    return out;
}

EyesFrameSink::EyesFrameSink(EyesEmitter& emitter, EyesShared& shared)
    : levelChooser("auto", hostIsVirtualMachine(), false), emitter_(emitter), shared_(shared) {
    pixelDirty_.reserve(EYES_MAX_PIXEL_DIRTY);
}

void EyesFrameSink::didStopWithError(const platform::CaptureError& error) {
    EyesCause cause{error.domain, error.code};
    if (refuse) return refuse("stream-stopped", EYES_EXIT_STREAM_STOPPED, cause);
    eyesRefuse(emitter_, "stream-stopped", EYES_EXIT_STREAM_STOPPED, cause);
}

void EyesFrameSink::streamStarted(const Rect& bounds, double outputWidth, double outputHeight) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        bounds_ = bounds;
        outputWidth_ = outputWidth;
        outputHeight_ = outputHeight;
        latest_.reset();
        frameAt_ = 0;
        ready_ = true;
        pixelDirty_.clear();
        pixelDirtyUnion_.reset();
    }
    regionAt_ = -1e9;
    lastClass_.clear();
    tiles_.reset();
}

void EyesFrameSink::streamStopping() {
    std::lock_guard<std::mutex> lock(lock_);
    ready_ = false;
    latest_.reset();
    frameAt_ = 0;
}

EyesFrameSink::Latest EyesFrameSink::latest() {
    std::lock_guard<std::mutex> lock(lock_);
    return {latest_, frameAt_, bounds_};
}

std::vector<Rect> EyesFrameSink::takePixelDirty() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Rect> out = pixelDirty_;
    if (pixelDirtyUnion_) out.push_back(*pixelDirtyUnion_);
    pixelDirty_.clear();
    pixelDirtyUnion_.reset();
    return out;
}

std::optional<Rect> EyesFrameSink::sharedRegionBox() {
    std::lock_guard<std::mutex> lock(lock_);
    return sharedRegionBox_;
}

bool EyesFrameSink::ready() {
    std::lock_guard<std::mutex> lock(lock_);
    return ready_;
}

void EyesFrameSink::didOutputSampleBuffer(const platform::SampleBuffer& sample,
                                          platform::StreamOutputType type) {
    if (type != platform::StreamOutputType::Screen) return;
    handle(sample);
}

void EyesFrameSink::handle(const platform::SampleBuffer& sample) {
    if (!sample.attachments || sample.attachments->empty()) return;
    const platform::AXDictionary* info = sample.attachments->front().dictionary();
    if (!info) return;
    const platform::AXValue* statusValue = entry(*info, platform::FRAME_INFO_STATUS);
    if (!statusValue || !statusValue->integer()) return;
    const int64_t status = *statusValue->integer();

    Rect bounds;
    double ow, oh;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!ready_) return;
        bounds = bounds_;
        ow = outputWidth_;
        oh = outputHeight_;
    }
    const double now = platform::clock().now();

    std::vector<Rect> dirty, kept, relevant;
    size_t caretCount = 0;
    if (status == static_cast<int64_t>(platform::FrameStatus::Complete)) {
        const auto& image = sample.imageBuffer;
        if (image) {
            std::lock_guard<std::mutex> lock(lock_);
            latest_ = image;
            frameAt_ = eyesWallMs();
        }
        std::vector<Rect> pixelRects = eyesPixelRects(*info, ow, oh);
        if (image && pixelVerify && !pixelRects.empty()) {
            if (auto px = checkablePixels(*image)) {
                std::vector<bool> flags(pixelRects.size(), true);
                if (px->width > 0 && px->height > 0 && px->bytesPerRow >= 4 * px->width)
                    flags = tiles_.changed(pixelRects, px->base, px->width, px->height,
                                           px->bytesPerRow, 4);
                std::vector<Rect> changed;
                changed.reserve(pixelRects.size());
                for (size_t i = 0; i < pixelRects.size(); ++i)
                    if (flags[i]) changed.push_back(pixelRects[i]);
                stillSinceEmit_ += static_cast<int64_t>(pixelRects.size() - changed.size());
                pixelRects = std::move(changed);
                image->unlockBaseAddress();
            }
        }
        const double sx = bounds.size.width / std::max(ow, 1.0);
        const double sy = bounds.size.height / std::max(oh, 1.0);
        for (const Rect& p : pixelRects) {
            Rect r{{bounds.origin.x + p.origin.x * sx, bounds.origin.y + p.origin.y * sy},
                   {p.size.width * sx, p.size.height * sy}};
            if (r.size.width > 0 && r.size.height > 0) dirty.push_back(r);
        }
        const double scale = std::max(sx, sy);

        const bool stale = shared_.takeRegionStale();
        bool caretOnly = !dirty.empty();
        for (const Rect& r : dirty)
            if (!caret_.repaintsCaret(r, now, scale)) {
                caretOnly = false;
                break;
            }
        if (eyesRegionDue(stale, static_cast<int64_t>(dirty.size()), caretOnly, now - regionAt_)) {
            const pid_t pid = shared_.frontPid();
            std::optional<Rect> display;
            if (bounds.size.width > 0 && bounds.size.height > 0) display = bounds;
            EyesRegion computed = computeRegion(pid, shared_.excludedPids, display);
            region_ = std::move(computed.region);
            mask_ = std::move(computed.mask);
            regionAt_ = now;
            std::optional<Rect> box = eyesRegionBox(region_);
            std::lock_guard<std::mutex> lock(lock_);
            sharedRegionBox_ = box;
        }

        const std::optional<Rect> focus = shared_.frontCaretRect();
        std::vector<size_t> candidates;
        std::vector<Rect> candidateRects;
        if (focus)
            for (size_t i = 0; i < dirty.size(); ++i)
                if (eyesCaretScope(dirty[i], focus, region_, mask_, scale)) {
                    candidates.push_back(i);
                    candidateRects.push_back(dirty[i]);
                }
        std::vector<bool> isCaret(dirty.size(), false);
        for (size_t pos : caret_.ignoredIndices(candidateRects, now, scale))
            isCaret[candidates[pos]] = true;
        for (size_t i = 0; i < dirty.size(); ++i)
            if (isCaret[i])
                ++caretCount;
            else
                kept.push_back(dirty[i]);
        shared_.noteDirty(kept);
        if (pixelRowsArmed && !kept.empty()) {
            std::lock_guard<std::mutex> lock(lock_);
            for (const Rect& r : kept) {
                if (pixelDirty_.size() >= EYES_MAX_PIXEL_DIRTY)
                    pixelDirtyUnion_ = pixelDirtyUnion_ ? rectUnion(*pixelDirtyUnion_, r) : r;
                else
                    pixelDirty_.push_back(r);
            }
        }
    }

    relevant = eyesRelevant(kept, region_, mask_);
    caretSinceEmit_ += static_cast<int64_t>(caretCount);
    if (!mask_.empty() && !kept.empty())
        maskedSinceEmit_ += static_cast<int64_t>(kept.size()) -
                            static_cast<int64_t>(eyesRelevant(kept, std::nullopt, mask_).size());

    const std::string word = eyesFrameStatusWord(status);
    const std::string frameClass = eyesFrameClass(word, static_cast<int64_t>(relevant.size()));
    ++sinceEmit_;
    if (!eyesEmitFrame(frameClass, lastClass_, now, lastQuietEmit_)) return;
    if (frameClass != "dirty") lastQuietEmit_ = now;
    lastClass_ = frameClass;
    json listed = json::array();
    for (size_t i = 0; i < relevant.size() && i < EYES_FRAME_DIRTY_LISTED; ++i)
        listed.push_back(rectArray(relevant[i]));
    emitter_.emit("frame", {{"status", word},
                            {"dirty", std::move(listed)},
                            {"dirtyCount", relevant.size()},
                            {"allDirty", dirty.size()},
                            {"scope", region_ ? "window" : "display"},
                            {"masked", mask_.size()},
                            {"frames", sinceEmit_},
                            {"caret", caretSinceEmit_},
                            {"maskedRects", maskedSinceEmit_},
                            {"stillRects", stillSinceEmit_}});
    sinceEmit_ = caretSinceEmit_ = maskedSinceEmit_ = stillSinceEmit_ = 0;
}

}  // namespace trel::perception
