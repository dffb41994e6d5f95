// The eyes frame sink's per-frame handling of 1568 x 882 BGRA frames, against hashing the whole
// frame once with the tile hash's word-wise FNV-1a in the same run: eight dirty rectangles covering
// about 10 % of the frame, and the whole frame dirty. Every frame's pixels differ from the last, so
// each rectangle is hashed and kept. Median of 9 rounds of 200 frames each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "perception/eyes/frame_sink.h"

namespace {

using namespace trel::perception;
using Clock = std::chrono::steady_clock;

constexpr int64_t W = 1568, H = 882;
constexpr int ROUNDS = 9, FRAMES = 200;

std::vector<std::shared_ptr<trel::platform::PixelBuffer>> buffers() {
    std::vector<std::shared_ptr<trel::platform::PixelBuffer>> out;
    for (int k = 0; k < 2; ++k) {
        auto b = std::make_shared<trel::platform::PixelBuffer>();
        b->width = W;
        b->height = H;
        b->bytesPerRow = W * 4;
        std::vector<uint8_t> bytes(static_cast<size_t>(W * H * 4));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + k * 7);
        b->bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        out.push_back(b);
    }
    return out;
}

trel::platform::SampleBuffer frame(const std::vector<Rect>& rects,
                                   std::shared_ptr<const trel::platform::PixelBuffer> pixels) {
    trel::platform::AXArray list;
    for (const Rect& r : rects) list.push_back(trel::platform::AXValue(r));
    trel::platform::AXDictionary info{
        {std::string(trel::platform::FRAME_INFO_STATUS), trel::platform::AXValue::integer(0)},
        {std::string(trel::platform::FRAME_INFO_DIRTY_RECTS), trel::platform::AXValue(list)}};
    trel::platform::SampleBuffer s;
    s.attachments = trel::platform::AXArray{trel::platform::AXValue(info)};
    s.imageBuffer = std::move(pixels);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    auto pixels = buffers();
    // Eight 192 x 86 rectangles, about 10 % of the frame between them.
    std::vector<Rect> eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back(
            Rect{{static_cast<double>((i % 4) * 384 + 64), static_cast<double>((i / 4) * 384 + 64)},
                 {192, 86}});
    double area = 0;
    for (const Rect& r : eight) area += r.size.width * r.size.height;
    const std::vector<Rect> whole{Rect{{0, 0}, {static_cast<double>(W), static_cast<double>(H)}}};

    EyesEmitter emitter([](const std::string&) {});
    EyesShared shared({});
    auto sink = std::make_shared<EyesFrameSink>(emitter, shared);
    sink->computeRegion = [](pid_t, const std::set<pid_t>&, const std::optional<Rect>&) {
        return EyesRegion{};
    };
    sink->streamStarted(Rect{{0, 0}, {1920, 1080}}, W, H);
    const auto f8a = frame(eight, pixels[0]), f8b = frame(eight, pixels[1]);
    const auto fwa = frame(whole, pixels[0]), fwb = frame(whole, pixels[1]);

    std::vector<double> reference, partial, full;
    uint64_t sinkhole = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto t0 = Clock::now();
        for (int i = 0; i < FRAMES; ++i) {
            const uint8_t* base = pixels[i % 2]->bytes->data();
            uint64_t h = EYES_FNV_OFFSET;
            for (int64_t y = 0; y < H; ++y) h = eyesHashRow(h, base + y * W * 4, W * 4);
            sinkhole ^= h;
        }
        auto t1 = Clock::now();
        for (int i = 0; i < FRAMES; ++i)
            sink->didOutputSampleBuffer(i % 2 ? f8b : f8a,
                                        trel::platform::StreamOutputType::Screen);
        auto t2 = Clock::now();
        for (int i = 0; i < FRAMES; ++i)
            sink->didOutputSampleBuffer(i % 2 ? fwb : fwa,
                                        trel::platform::StreamOutputType::Screen);
        auto t3 = Clock::now();
        auto ms = [](auto a, auto b) {
            return std::chrono::duration<double, std::milli>(b - a).count() / FRAMES;
        };
        reference.push_back(ms(t0, t1));
        partial.push_back(ms(t1, t2));
        full.push_back(ms(t2, t3));
    }
    const double ref = median(reference), eightMs = median(partial), wholeMs = median(full);
    std::printf("whole-frame FNV-1a hash: %.3f ms a frame (%llx)\n", ref,
                static_cast<unsigned long long>(sinkhole & 0xf));
    std::printf("sink, 8 rectangles (%.1f %% of the frame): %.3f ms, ratio %.3f (goal <= 0.3)\n",
                100 * area / (W * H), eightMs, eightMs / ref);
    std::printf("sink, whole frame dirty: %.3f ms, ratio %.3f (goal <= 1.2)\n", wholeMs,
                wholeMs / ref);
    return 0;
}
