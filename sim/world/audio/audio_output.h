#pragma once
// The simulated Mac's audio output ("audio" keys "defaultOutput", "playing", "systemAudio" and a
// device's "volume" and "mute"; sim/README.md, "Audio hardware"): output elements whose calls can
// fail, the default output device, what each process plays, and the system audio that capture
// streams carry, from their start, without the excluded processes.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

// One element (main, channel 1, channel 2) of an output property.
struct OutputElement {
    uint32_t bits = 0;                    // the Float32 or UInt32 as stored
    std::optional<bool> settable = true;  // none: asking fails
    bool getFails = false, setFails = false;
};

// What one process plays: a sine.
struct PlayingSource {
    pid_t pid = 0;
    double toneHz = 440, amplitude = 0.5;
};

// How capture streams deliver the system's audio; unset fields follow the stream's settings.
struct SystemAudioFormat {
    std::string format = "float32";  // "float32", "int16", or another word: a format not taken
    bool interleaved = false;
    std::optional<uint32_t> channels;
    std::optional<double> rate;
    uint32_t bufferFrames = 1024;
};

class AudioOutputWorld {
  public:
    // Merges the output keys of an "audio" object (the others are AudioWorld's).
    Result<void> apply(const nlohmann::json& audio, const std::string& path);
    // The output-level ops; nothing for other ops.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request);

    // A capture stream started with `config` at world time `now`: it carries audio when the
    // configuration asks for it.
    void streamStarted(int64_t stream, const nlohmann::json& config,
                       const std::set<pid_t>& excluded, pid_t caller, double now);
    void streamStopped(int64_t stream);
    bool carriesAudio(int64_t stream) const;
    // The audio buffers of a stream since the last call (wire form, sim/README.md). A running
    // stream gets whole buffers, a few at a time; a stopping one everything captured up to now,
    // its last buffer as short as the time left.
    enum class Tail { Whole, UpToNow };
    nlohmann::json buffers(int64_t stream, double now, Tail tail = Tail::Whole);
    // Queues one buffer of another shape for every running audio stream.
    void push(const nlohmann::json& shape);

    float playingSample(double t, const std::set<pid_t>& excluded) const;

  private:
    struct Stream {
        std::set<pid_t> excluded;
        double startAt = 0;
        uint32_t channels = 2;
        double rate = 48000;
        uint64_t frames = 0;  // handed out so far
        std::deque<nlohmann::json> pushed;
    };
    OutputElement* element(const nlohmann::json& request);

    std::map<uint32_t, std::map<uint32_t, OutputElement>> volume_, mute_;  // device -> element
    std::optional<uint32_t> defaultOutput_;                                // none: unreadable
    std::vector<PlayingSource> playing_;
    SystemAudioFormat format_;
    std::map<int64_t, Stream> streams_;
};

}  // namespace trel::sim
