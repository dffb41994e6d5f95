// The microphone's audio path over 48 kHz stereo: mono mix, conversion to 24 kHz, chunking,
// int16 and base64 encoding, RMS and the line, written to /dev/null; against libsamplerate alone
// with the same setting on the same (already mono) buffers. Same run, best of several rounds.
#include <fcntl.h>
#include <samplerate.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/audio.h"
#include "voice/ptt/mic_audio.h"

namespace {

using trel::voice::PttMicChunk;

constexpr uint32_t FRAMES = 2049;  // the tap's buffer at 48 kHz
constexpr size_t BUFFERS = 48000 * 20 / FRAMES;
constexpr int ROUNDS = 7;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
    std::vector<trel::platform::AudioBuffer> input(BUFFERS);
    std::vector<std::vector<float>> mono(BUFFERS);
    for (size_t b = 0; b < BUFFERS; ++b) {
        auto& buf = input[b];
        buf.frames = FRAMES;
        buf.channels = 2;
        buf.interleaved = true;
        buf.samples.resize(FRAMES * 2);
        for (uint32_t i = 0; i < FRAMES; ++i) {
            const double t = static_cast<double>(b * FRAMES + i) / 48000;
            buf.samples[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
            buf.samples[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 97 * t));
        }
        mono[b] = *trel::voice::pttMicMixToMono(buf);
    }
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    double bestResampler = 1e9, bestPath = 1e9;
    size_t lines = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // The reference: the resampler alone, same setting, same buffer sizes, same output room.
        int err = 0;
        SRC_STATE* src = src_new(trel::voice::pttMicConverterType(), 1, &err);
        std::vector<float> out(FRAMES / 2 + 64);
        auto a = std::chrono::steady_clock::now();
        for (size_t b = 0; b < BUFFERS; ++b) {
            SRC_DATA d{};
            d.data_in = mono[b].data();
            d.input_frames = FRAMES;
            d.data_out = out.data();
            d.output_frames = static_cast<long>(out.size());
            d.src_ratio = 0.5;
            src_process(src, &d);
        }
        auto z = std::chrono::steady_clock::now();
        src_delete(src);
        bestResampler = std::min(bestResampler, seconds(a, z));

        auto converter = trel::voice::PttMicConverter::make(48000);
        trel::voice::PttMicChunker chunker;
        lines = 0;
        a = std::chrono::steady_clock::now();
        for (size_t b = 0; b < BUFFERS; ++b) {
            auto m = trel::voice::pttMicMixToMono(input[b]);
            auto converted = converter->convert(*m);
            chunker.add(*converted, 1.7e12 + b * 42.6875, [&](PttMicChunk c) {
                const std::string line = trel::voice::pttMicChunkLine(c);
                if (::write(devnull, line.data(), line.size()) > 0) ++lines;
            });
        }
        z = std::chrono::steady_clock::now();
        bestPath = std::min(bestPath, seconds(a, z));
    }
    ::close(devnull);
    std::printf(
        "mic path, %zu buffers of %u stereo frames at 48 kHz (%.1f s of audio), %zu lines\n",
        BUFFERS, FRAMES, BUFFERS * FRAMES / 48000.0, lines);
    std::printf("resampler alone: %.3f ms\nwhole path:      %.3f ms\nratio: %.2f (goal <= 1.5)\n",
                bestResampler * 1e3, bestPath * 1e3, bestPath / bestResampler);
    return 0;
}
