#include "platform/sim/capture/sim_screen_capture.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/capture_audio.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/wire.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// How often a running stream asks for its next frames: the simulated display refreshes at this
// rate, well below the 60 frames a second a real one can give.
constexpr double FRAME_POLL_S = 0.05;
// How long a frames answer may take to come.
constexpr double FRAMES_ANSWER_S = 60.0;

CaptureError noSimulator() {
    return CaptureError{"com.apple.ScreenCaptureKit.SCStreamErrorDomain", -3802,
                        "no screen capture service answers"};
}

std::optional<CaptureError> errorOf(const json& answer) {
    const json& e = field(answer, "error");
    if (!e.is_object()) return std::nullopt;
    return CaptureError{stringField(e, "domain"), intField(e, "code").value_or(0),
                        stringField(e, "message")};
}

bool pending(const json& answer) {
    return boolField(answer, "pending", false);
}

// Framework completions run on a queue of their own, never on the caller's.
void complete(std::function<void()> f) {
    globalQueue(QoS::UserInitiated).async(std::move(f));
}

// One audio sample buffer of "cap.frames" ("audio": [...]).
AudioSampleBuffer decodeAudioSampleBuffer(const json& a) {
    AudioSampleBuffer sample;
    sample.valid = boolField(a, "valid", true);
    sample.dataReady = boolField(a, "ready", true);
    if (!boolField(a, "noFormat", false)) {
        AudioStreamDescription f;
        if (const json& r = field(a, "rate"); r.is_number()) f.sampleRate = r.get<double>();
        auto u32 = [&](std::string_view k) {
            return static_cast<uint32_t>(
                std::clamp<int64_t>(intField(a, k).value_or(0), 0, UINT32_MAX));
        };
        f.formatFlags = u32("flags");
        f.bitsPerChannel = u32("bits");
        f.channelsPerFrame = u32("channels");
        f.bytesPerFrame = u32("bytesPerFrame");
        sample.format = f;
    }
    if (const json& bs = field(a, "buffers"); bs.is_array())
        for (const json& b : bs) {
            AudioBufferData d;
            d.numberChannels = static_cast<uint32_t>(
                std::clamp<int64_t>(intField(b, "ch").value_or(0), 0, UINT32_MAX));
            if (field(b, "data").is_string())
                if (auto bytes = base64Decode(stringField(b, "data")))
                    d.data = std::vector<uint8_t>(bytes->begin(), bytes->end());
            sample.buffers.push_back(std::move(d));
        }
    sample.sizeStatus = static_cast<int32_t>(intField(a, "sizeStatus").value_or(0));
    sample.listStatus = static_cast<int32_t>(intField(a, "listStatus").value_or(0));
    if (auto size = intField(a, "size"); size && *size >= 0)
        sample.sizeOverride = static_cast<size_t>(*size);
    return sample;
}

// Each audio buffer of an answer, in order, to the output on its queue.
void deliverAudio(const json& audio, const std::shared_ptr<AudioSampleOutput>& output,
                  const std::shared_ptr<Queue>& queue) {
    if (!audio.is_array() || !output || !queue) return;
    for (const json& a : audio)
        queue->async([output, sample = decodeAudioSampleBuffer(a)] {
            output->didOutputAudioSampleBuffer(sample, StreamOutputType::Audio);
        });
}

// Runs `f` now, or as late as the world's answer says.
void whenDue(const json& answer, std::function<void()> f) {
    const int64_t delayMs = intField(answer, "delayMs").value_or(0);
    if (delayMs <= 0) return f();
    globalQueue(QoS::UserInitiated).asyncAfter(static_cast<double>(delayMs) / 1000.0, std::move(f));
}

class SimCaptureStream final : public CaptureStream,
                               public std::enable_shared_from_this<SimCaptureStream> {
  public:
    SimCaptureStream(std::shared_ptr<Transport> transport, ContentFilter filter,
                     StreamConfiguration configuration, StreamAudioSettings audio,
                     std::weak_ptr<StreamDelegate> delegate)
        : transport_(std::move(transport)),
          filter_(std::move(filter)),
          configuration_(configuration),
          audio_(audio),
          delegate_(std::move(delegate)) {}
    ~SimCaptureStream() override {
        std::lock_guard<std::mutex> lock(m_);
        if (poll_) poll_->cancel();
    }

    std::optional<CaptureError> addStreamOutput(std::shared_ptr<StreamOutput> output,
                                                StreamOutputType type,
                                                std::shared_ptr<Queue> queue) override {
        auto answer = transport_->exchange({{"op", OP_CAP_OUTPUT}});
        if (!answer) return noSimulator();
        if (auto e = errorOf(*answer)) return e;
        std::lock_guard<std::mutex> lock(m_);
        if (type == StreamOutputType::Screen) {
            output_ = std::move(output);
            queue_ = std::move(queue);
        } else if (type == StreamOutputType::Audio) {
            audioOutput_ = std::dynamic_pointer_cast<AudioSampleOutput>(output);
            audioQueue_ = std::move(queue);
        }
        return std::nullopt;
    }

    void startCapture(CaptureCompletion completion) override {
        std::weak_ptr<SimCaptureStream> weak = weak_from_this();
        json excluded = json::array();
        for (const auto& app : filter_.excludingApplications) excluded.push_back(app.processID);
        json request = {{"op", OP_CAP_START},
                        {"display", filter_.display.displayID},
                        {"excluded", excluded},
                        {"config",
                         {{"width", configuration_.width},
                          {"height", configuration_.height},
                          {"queueDepth", configuration_.queueDepth},
                          {"minimumFrameInterval",
                           {configuration_.minimumFrameIntervalValue,
                            configuration_.minimumFrameIntervalTimescale}},
                          {"showsCursor", configuration_.showsCursor},
                          {"pixelFormat", configuration_.pixelFormat}}}};
        if (audio_.capturesAudio) {
            json& config = request["config"];
            config["capturesAudio"] = true;
            config["excludesCurrentProcessAudio"] = audio_.excludesCurrentProcessAudio;
            config["sampleRate"] = audio_.sampleRate;
            config["channelCount"] = audio_.channelCount;
        }
        complete([weak, transport = transport_, request, completion = std::move(completion)] {
            auto answer = transport->exchange(request);
            if (!answer) return completion(noSimulator());
            if (pending(*answer)) return;
            whenDue(*answer, [weak, answer = *answer, completion] {
                if (auto e = errorOf(answer)) return completion(e);
                auto self = weak.lock();
                if (!self) return;
                self->running(intField(answer, "stream").value_or(0));
                completion(std::nullopt);
            });
        });
    }

    void stopCapture(CaptureCompletion completion) override {
        int64_t id = 0;
        std::shared_ptr<AudioSampleOutput> audioOutput;
        std::shared_ptr<Queue> audioQueue, pollQueue;
        {
            std::lock_guard<std::mutex> lock(m_);
            id = stream_;
            if (poll_) poll_->cancel();
            poll_.reset();
            audioOutput = audioOutput_;
            audioQueue = audioQueue_;
            pollQueue = pollQueue_;
        }
        auto stop = [transport = transport_, id, audioOutput, audioQueue,
                     completion = std::move(completion)] {
            auto answer = transport->exchange({{"op", OP_CAP_STOP}, {"stream", id}});
            if (!answer) return complete([completion] { completion(noSimulator()); });
            if (pending(*answer)) return;
            // The audio captured since the last poll, up to the stop: on the output's queue
            // before the stop completes, as the framework hands over a stream's last buffers.
            deliverAudio(field(*answer, "audio"), audioOutput, audioQueue);
            complete([answer = *answer, completion] {
                whenDue(answer, [answer, completion] { completion(errorOf(answer)); });
            });
        };
        // Behind a poll already under way, so that its buffers come first.
        if (pollQueue) return pollQueue->async(std::move(stop));
        complete(std::move(stop));
    }

  private:
    void running(int64_t id) {
        std::weak_ptr<SimCaptureStream> weak = weak_from_this();
        std::lock_guard<std::mutex> lock(m_);
        stream_ = id;
        if (!pollQueue_) pollQueue_ = makeSerialQueue("sim.capture.frames", QoS::UserInitiated);
        poll_ = TimerSource::create(*pollQueue_, FRAME_POLL_S, FRAME_POLL_S, [weak] {
            if (auto self = weak.lock()) self->pollFrames();
        });
    }

    void pollFrames() {
        int64_t id;
        std::shared_ptr<StreamOutput> output;
        std::shared_ptr<AudioSampleOutput> audioOutput;
        std::shared_ptr<Queue> queue, audioQueue;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!poll_) return;
            id = stream_;
            output = output_;
            queue = queue_;
            audioOutput = audioOutput_;
            audioQueue = audioQueue_;
        }
        auto answer = fetchFrames(id);
        if (!answer) return;
        if (output && queue)
            for (SampleBuffer& sample : answer->frames)
                queue->async([output, sample = std::move(sample)] {
                    output->didOutputSampleBuffer(sample, StreamOutputType::Screen);
                });
        deliverAudio(field(answer->rest, "audio"), audioOutput, audioQueue);
        if (auto stopped = errorOf({{"error", field(answer->rest, "stopped")}})) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (poll_) poll_->cancel();
                poll_.reset();
            }
            if (auto delegate = delegate_.lock())
                complete([delegate, e = *stopped] { delegate->didStopWithError(e); });
        }
    }

    // The frames since the last call: as bytes on the compact wire where the transport speaks
    // it (a frame is megabytes), else in JSON.
    std::optional<CompactFrames> fetchFrames(int64_t id) {
        if (transport_->speaksCompact()) {
            wire::Writer w(false);
            w.u8(static_cast<uint8_t>(wire::Op::Frames));
            w.varint(static_cast<uint64_t>(std::max<int64_t>(0, id)));
            auto bytes = transport_->exchangeCompact(w.take(), FRAMES_ANSWER_S);
            if (!bytes) return std::nullopt;
            return decodeCompactFrames(*bytes);
        }
        auto answer = transport_->exchange({{"op", OP_CAP_FRAMES}, {"stream", id}});
        if (!answer) return std::nullopt;
        CompactFrames out;
        if (const json& frames = field(*answer, "frames"); frames.is_array())
            for (const json& f : frames) out.frames.push_back(decodeSampleBuffer(f));
        answer->erase("frames");
        out.rest = std::move(*answer);
        return out;
    }

    std::shared_ptr<Transport> transport_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const StreamAudioSettings audio_;
    std::weak_ptr<StreamDelegate> delegate_;
    std::mutex m_;
    std::shared_ptr<StreamOutput> output_;
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<AudioSampleOutput> audioOutput_;
    std::shared_ptr<Queue> audioQueue_;
    std::shared_ptr<Queue> pollQueue_;
    std::shared_ptr<TimerSource> poll_;
    int64_t stream_ = 0;
};

class SimScreenCapture final : public ScreenCapture, public SystemAudioCapture {
  public:
    explicit SimScreenCapture(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                             ContentCompletion completion) override {
        complete([transport = transport_, excludingDesktopWindows, onScreenWindowsOnly,
                  completion = std::move(completion)] {
            auto answer = transport->exchange({{"op", OP_CAP_CONTENT},
                                               {"excludingDesktopWindows", excludingDesktopWindows},
                                               {"onScreenWindowsOnly", onScreenWindowsOnly}});
            if (!answer) return completion(std::nullopt, noSimulator());
            if (pending(*answer)) return;
            whenDue(*answer,
                    [answer = *answer, completion] { deliverContent(answer, completion); });
        });
    }

    static void deliverContent(const json& answer, const ContentCompletion& completion) {
        {
            if (auto e = errorOf(answer)) return completion(std::nullopt, e);
            ShareableContent content;
            if (const json& ds = field(answer, "displays"); ds.is_array())
                for (const json& d : ds) {
                    auto id = intField(d, "id");
                    if (!id || *id < 0 || *id > UINT32_MAX) continue;
                    content.displays.push_back({static_cast<uint32_t>(*id),
                                                intField(d, "w").value_or(0),
                                                intField(d, "h").value_or(0)});
                }
            if (const json& as = field(answer, "apps"); as.is_array())
                for (const json& a : as) {
                    auto pid = intField(a, "pid");
                    if (!pid || *pid < 0 || *pid > INT32_MAX) continue;
                    content.applications.push_back({static_cast<pid_t>(*pid),
                                                    stringField(a, "bundleId"),
                                                    stringField(a, "name")});
                }
            completion(std::move(content), std::nullopt);
        }
    }

    void captureScreenshot(const ContentFilter& filter,
                           const ScreenshotConfiguration& configuration,
                           ScreenshotCompletion completion) override {
        json excluded = json::array();
        for (const auto& app : filter.excludingApplications) excluded.push_back(app.processID);
        json request = {{"op", OP_CAP_SCREENSHOT},
                        {"display", filter.display.displayID},
                        {"excluded", excluded},
                        {"config",
                         {{"width", configuration.width},
                          {"height", configuration.height},
                          {"showsCursor", configuration.showsCursor}}}};
        complete([transport = transport_, request, completion = std::move(completion)] {
            auto answer = transport->exchange(request);
            if (!answer) return completion(std::nullopt, noSimulator());
            if (pending(*answer)) return;
            whenDue(*answer, [answer = *answer, completion] {
                if (auto e = errorOf(answer)) return completion(std::nullopt, e);
                auto image = decodeBitmap(field(answer, "image"));
                if (!image)
                    return completion(std::nullopt,
                                      CaptureError{"com.apple.ScreenCaptureKit.SCStreamErrorDomain",
                                                   -3805, "no image"});
                completion(std::move(image), std::nullopt);
            });
        });
    }

    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                              const StreamConfiguration& configuration,
                                              std::weak_ptr<StreamDelegate> delegate) override {
        return std::make_shared<SimCaptureStream>(transport_, filter, configuration,
                                                  StreamAudioSettings{}, std::move(delegate));
    }
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                              const StreamConfiguration& configuration,
                                              const StreamAudioSettings& audio,
                                              std::weak_ptr<StreamDelegate> delegate) override {
        return std::make_shared<SimCaptureStream>(transport_, filter, configuration, audio,
                                                  std::move(delegate));
    }

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

SampleBuffer decodeSampleBuffer(const json& frame) {
    SampleBuffer sample;
    if (auto a = decodeValue(field(frame, "attachments")); a && a->array())
        sample.attachments = *a->array();
    const json& image = field(frame, "image");
    if (image.is_object()) {
        auto buffer = std::make_shared<PixelBuffer>();
        buffer->pixelFormatType =
            static_cast<uint32_t>(intField(image, "format").value_or(PIXEL_FORMAT_BGRA));
        buffer->planar = boolField(image, "planar", false);
        buffer->width = static_cast<size_t>(std::max<int64_t>(0, intField(image, "w").value_or(0)));
        buffer->height =
            static_cast<size_t>(std::max<int64_t>(0, intField(image, "h").value_or(0)));
        buffer->bytesPerRow =
            static_cast<size_t>(std::max<int64_t>(0, intField(image, "stride").value_or(0)));
        buffer->lockResult = static_cast<int32_t>(intField(image, "lock").value_or(0));
        // The world knows what the frame reads by its tag: the source of crops and renders.
        if (std::string tag = stringField(image, "tag"); !tag.empty())
            buffer->origin.source = std::make_shared<const std::string>(std::move(tag));
        auto bytes = base64Decode(stringField(image, "bgra"));
        buffer->bytes = std::make_shared<const std::vector<uint8_t>>(
            bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{});
        sample.imageBuffer = std::move(buffer);
    }
    return sample;
}

std::optional<CompactFrames> decodeCompactFrames(std::string_view payload) {
    wire::Reader r(payload);
    CompactFrames out;
    uint64_t count;
    if (!r.varint(count) || count > r.remaining()) return std::nullopt;
    out.frames.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        SampleBuffer& sample = out.frames.emplace_back();
        uint8_t flags;
        if (!r.u8(flags) || (flags & ~(wire::FRAME_HAS_ATTACHMENTS | wire::FRAME_HAS_IMAGE)) != 0)
            return std::nullopt;
        if (flags & wire::FRAME_HAS_ATTACHMENTS) {
            AXValue attachments;
            if (!r.value(attachments) || !attachments.array()) return std::nullopt;
            sample.attachments = *attachments.array();
        }
        if (!(flags & wire::FRAME_HAS_IMAGE)) continue;
        uint64_t format, width, height, stride;
        uint8_t planar;
        int64_t lock;
        std::string_view tag, bytes;
        if (!r.varint(format) || !r.u8(planar) || !r.varint(width) || !r.varint(height) ||
            !r.varint(stride) || !r.svarint(lock) || !r.bytes(tag) || !r.bytes(bytes) ||
            format > UINT32_MAX || planar > 1 || lock < INT32_MIN || lock > INT32_MAX)
            return std::nullopt;
        auto buffer = std::make_shared<PixelBuffer>();
        buffer->pixelFormatType = static_cast<uint32_t>(format);
        buffer->planar = planar == 1;
        buffer->width = static_cast<size_t>(width);
        buffer->height = static_cast<size_t>(height);
        buffer->bytesPerRow = static_cast<size_t>(stride);
        buffer->lockResult = static_cast<int32_t>(lock);
        if (!tag.empty()) buffer->origin.source = std::make_shared<const std::string>(tag);
        const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
        buffer->bytes = std::make_shared<const std::vector<uint8_t>>(first, first + bytes.size());
        sample.imageBuffer = std::move(buffer);
    }
    std::string_view rest;
    if (!r.bytes(rest) || !r.atEnd()) return std::nullopt;
    if (!rest.empty()) {
        out.rest = json::parse(rest, nullptr, false);
        if (!out.rest.is_object()) return std::nullopt;
    }
    return out;
}

std::optional<BitmapImage> decodeBitmap(const json& image) {
    if (!image.is_object()) return std::nullopt;
    auto bytes = base64Decode(stringField(image, "bgra"));
    if (!bytes) return std::nullopt;
    BitmapImage out;
    out.width = intField(image, "w").value_or(0);
    out.height = intField(image, "h").value_or(0);
    out.bytesPerRow = intField(image, "stride").value_or(0);
    out.bytes = std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->end());
    if (!out.usable()) return std::nullopt;
    return out;
}

std::unique_ptr<ScreenCapture> makeSimScreenCapture(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimScreenCapture>(std::move(transport));
}

}  // namespace trel::platform::sim
