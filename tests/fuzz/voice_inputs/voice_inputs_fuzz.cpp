// Fuzz target: what knock, audiovol and audiocap take from outside. The first byte chooses:
// 0, audiocap's arguments (split at NUL bytes); 1, audiovol's number; 2, sensor reports of 18
// bytes fed to the knock detector; 3, an audio buffer's bytes folded to mono and resampled.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "voice/knock/knock_detector.h"
#include "voice/output_level/output_level.h"
#include "voice/system_audio/audio_capture.h"

using namespace trel::voice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            std::vector<std::string> args;
            size_t start = 0;
            for (size_t i = 0; i <= rest.size(); ++i)
                if (i == rest.size() || rest[i] == '\0') {
                    args.push_back(rest.substr(start, i - start));
                    start = i + 1;
                }
            AudioCapSettings s;
            readAudioCapArgs(args, s);
            if (!(s.seconds >= AUDIOCAP_MIN_SECONDS && s.seconds <= AUDIOCAP_MAX_SECONDS))
                std::abort();
            return 0;
        }
        case 1: {
            if (auto v = parseVolumeArgument(rest))
                if (std::isnan(*v)) std::abort();
            return 0;
        }
        case 2: {
            KnockDetector d;
            double t = 0;
            for (size_t at = 0; at + 18 <= rest.size(); at += 18) {
                int32_t axes[3];
                std::memcpy(axes, rest.data() + at + 6, sizeof axes);
                t += static_cast<uint8_t>(rest[at]) / 1000.0;
                if (auto p = d.feed(t, axes[0] / 65536.0, axes[1] / 65536.0, axes[2] / 65536.0))
                    if (p->count < 1) std::abort();
            }
            return 0;
        }
        default: {
            if (rest.size() < 3) return 0;
            trel::platform::AudioStreamDescription f;
            f.formatFlags = static_cast<uint8_t>(rest[0]);
            f.bitsPerChannel = rest[1] % 2 ? 16 : 32;
            f.channelsPerFrame = static_cast<uint8_t>(rest[2]) % 9;
            std::vector<trel::platform::AudioBufferData> buffers(1 + f.channelsPerFrame % 3);
            for (auto& b : buffers) b.data = std::vector<uint8_t>(rest.begin() + 3, rest.end());
            auto mono = foldToMono(f, buffers);
            auto out = resampleLinear(mono, 8000.0 + static_cast<uint8_t>(rest[2]) * 300, 24000);
            if (out.size() > AUDIOCAP_MAX_OUTPUT_SAMPLES) std::abort();
            return 0;
        }
    }
}
