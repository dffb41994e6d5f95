#pragma once
// The system's audio through a screen capture stream: the stream's audio settings, the audio
// sample buffers it delivers (their format description and audio buffer list, read with the
// platform's two calls), and the output that receives them. Streams come from the capture
// framework of platform/screen_capture.h; completions and buffers arrive on its queues.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"

namespace trel::platform {

// The audio side of a stream configuration (SCStreamConfiguration).
struct StreamAudioSettings {
    bool capturesAudio = false;
    bool excludesCurrentProcessAudio = false;
    int64_t sampleRate = 48000;
    int64_t channelCount = 2;
};

// An AudioStreamBasicDescription, as far as the code reads it.
struct AudioStreamDescription {
    double sampleRate = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

// Audio format flags, with the platform's values.
inline constexpr uint32_t AUDIO_FORMAT_FLAG_IS_FLOAT = 1u << 0;
inline constexpr uint32_t AUDIO_FORMAT_FLAG_IS_SIGNED_INTEGER = 1u << 2;
inline constexpr uint32_t AUDIO_FORMAT_FLAG_IS_NON_INTERLEAVED = 1u << 5;

// The flag asking for 16-byte aligned audio buffers.
inline constexpr uint32_t AUDIO_BUFFER_LIST_ASSURE_16_BYTE_ALIGNMENT = 1u << 0;
// What a size query of the audio buffer list may answer besides success.
inline constexpr int32_t AUDIO_BUFFER_LIST_SIZE_QUERY_STATUS = -12735;
// The answer when the space given for the list is too small.
inline constexpr int32_t AUDIO_BUFFER_LIST_ARRAY_TOO_SMALL = -12737;
// What the list takes before its buffers, and per buffer.
inline constexpr size_t AUDIO_BUFFER_LIST_HEADER_BYTES = 8;
inline constexpr size_t AUDIO_BUFFER_LIST_ENTRY_BYTES = 16;

// One buffer of an audio buffer list: its channel count and bytes (none: no data pointer).
struct AudioBufferData {
    uint32_t numberChannels = 0;
    std::optional<std::vector<uint8_t>> data;
};

// One delivered piece of audio (a CMSampleBuffer of the audio output type): a value.
struct AudioSampleBuffer {
    // CMSampleBufferIsValid and CMSampleBufferDataIsReady.
    bool valid = true;
    bool dataReady = true;
    // The stream description of its format description; none without one.
    std::optional<AudioStreamDescription> format;
    // The buffer list it holds, and how the two calls that read it answer.
    std::vector<AudioBufferData> buffers;
    int32_t sizeStatus = 0;
    int32_t listStatus = 0;
    std::optional<size_t> sizeOverride;  // a list that claims another size

    // CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer asked for the size only: the
    // status, with the bytes the list needs in `size`.
    int32_t audioBufferListSizeNeeded(uint32_t flags, size_t& size) const {
        (void)flags;
        size = sizeOverride.value_or(AUDIO_BUFFER_LIST_HEADER_BYTES +
                                     AUDIO_BUFFER_LIST_ENTRY_BYTES * buffers.size());
        return sizeStatus;
    }
    // The same call with `allocated` bytes for the list: the status, and on success the buffers
    // (retained with their block buffer for as long as `out` holds them).
    int32_t audioBufferList(size_t allocated, uint32_t flags,
                            std::vector<AudioBufferData>& out) const {
        size_t needed = 0;
        (void)audioBufferListSizeNeeded(flags, needed);
        if (listStatus != 0) return listStatus;
        if (allocated < needed) return AUDIO_BUFFER_LIST_ARRAY_TOO_SMALL;
        out = buffers;
        return 0;
    }
};

// An output added for StreamOutputType::Audio receives the audio through this face too; the
// call runs on the queue given when the output was added.
class AudioSampleOutput {
  public:
    virtual ~AudioSampleOutput() = default;
    virtual void didOutputAudioSampleBuffer(const AudioSampleBuffer& sample,
                                            StreamOutputType type) = 0;
};

class SystemAudioCapture {
  public:
    virtual ~SystemAudioCapture() = default;
    // As ScreenCapture::makeStream, with the audio settings of the configuration. Any thread.
    virtual std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                      const StreamConfiguration& configuration,
                                                      const StreamAudioSettings& audio,
                                                      std::weak_ptr<StreamDelegate> delegate) = 0;
};

}  // namespace trel::platform
