#pragma once
// audiocap: a few seconds of what the Mac plays (every application but the excluded ones and this
// process), folded to mono, brought to 24 kHz, summarised, and on request written as a 16-bit
// mono WAV file. A short subcommand on the main thread: it waits on the framework's completions
// with time-outs and prints one object.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/capture_audio.h"
#include "platform/result.h"

namespace trel::voice {

inline constexpr double AUDIOCAP_RATE = 24000;
inline constexpr double AUDIOCAP_DEFAULT_SECONDS = 4;
inline constexpr double AUDIOCAP_MIN_SECONDS = 1;
inline constexpr double AUDIOCAP_MAX_SECONDS = 12;
inline constexpr double AUDIOCAP_CONTENT_WAIT_S = 4;
inline constexpr double AUDIOCAP_START_WAIT_S = 4;
inline constexpr double AUDIOCAP_STOP_WAIT_S = 3;
// Samples kept per second of recording, at the highest rate the stream is expected to use.
inline constexpr int64_t AUDIOCAP_SAMPLES_PER_SECOND = 48000;
// The most samples resampling may produce: a source that claims a tiny rate cannot blow memory.
inline constexpr size_t AUDIOCAP_MAX_OUTPUT_SAMPLES =
    static_cast<size_t>((AUDIOCAP_MAX_SECONDS + 1) * AUDIOCAP_RATE);

struct AudioCapSettings {
    double seconds = AUDIOCAP_DEFAULT_SECONDS;
    std::optional<std::string> outPath;
    std::set<pid_t> excludedPids;
};

// Reads the arguments after the subcommand word into `settings` (left to right; later seconds
// and paths win, process ids accumulate). Pure.
void readAudioCapArgs(const std::vector<std::string>& args, AudioCapSettings& settings);
// A Double as the standard library reads one from text: the whole text, no blanks. Pure.
std::optional<double> parseWholeDouble(const std::string& text);

// The samples of one audio buffer list folded to one channel; empty for a format other than
// 32-bit float or 16-bit signed integer. Pure.
std::vector<float> foldToMono(const platform::AudioStreamDescription& format,
                              const std::vector<platform::AudioBufferData>& buffers);
// Linear resampling from `fromRate` to `toRate`; at most AUDIOCAP_MAX_OUTPUT_SAMPLES. Pure.
std::vector<float> resampleLinear(const std::vector<float>& samples, double fromRate,
                                  double toRate);
// The 44-byte header and the 16-bit samples of a mono PCM WAV file. Pure.
std::string monoWav16(const std::vector<float>& samples, int64_t sampleRate);
// Writes monoWav16 by atomic replace, owner-only; on failure nothing is left behind.
Result<void> writeMonoWav16(const std::vector<float>& samples, int64_t sampleRate,
                            const std::string& path);

// The stream's audio output and delegate: gathers mono samples (at most maxSamples) on the sample
// queue; the stop-with-error callback may come on any thread. Guarded by one lock.
class SystemAudioSink final : public platform::StreamOutput,
                              public platform::AudioSampleOutput,
                              public platform::StreamDelegate {
  public:
    explicit SystemAudioSink(int64_t maxSamples) : maxSamples_(maxSamples) {}

    // Frames carry no audio.
    void didOutputSampleBuffer(const platform::SampleBuffer&, platform::StreamOutputType) override {
    }
    void didOutputAudioSampleBuffer(const platform::AudioSampleBuffer& sample,
                                    platform::StreamOutputType type) override;
    void didStopWithError(const platform::CaptureError& error) override;

    struct Taken {
        std::vector<float> samples;
        double detectedSampleRate = AUDIOCAP_RATE;
        std::optional<std::string> streamError;
    };
    Taken take();

  private:
    std::mutex lock_;
    std::vector<float> samples_;
    double detectedSampleRate_ = AUDIOCAP_RATE;
    std::optional<std::string> streamError_;
    const int64_t maxSamples_;
};

// The whole command; prints one object. Main thread.
void runAudioCap(const std::vector<std::string>& args);

}  // namespace trel::voice
