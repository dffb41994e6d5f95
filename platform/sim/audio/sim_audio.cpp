#include "platform/sim/audio/sim_audio.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/audio_output.h"
#include "platform/runloop.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/protocol_devices.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// How often a running engine asks for what it captured: well under one tap buffer.
constexpr double PULL_PERIOD_S = 0.005;

json ask(Transport& transport, const json& request) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object()) return json::object();
    return std::move(*answer);
}

// What the engine shares with its audio thread and its observer tokens.
struct EngineState {
    std::shared_ptr<Transport> transport;
    int64_t id = 0;
    std::mutex m;
    AudioTapBlock tap;
    uint32_t tapFrames = 0;
    uint64_t nextObserver = 1;
    std::vector<std::pair<uint64_t, std::function<void()>>> observers;
    int64_t changesSeen = 0;

    void pull() {
        json a = ask(*transport, {{"op", OP_AU_ENGINE_PULL}, {"id", id}});
        AudioTapBlock block;
        std::vector<std::function<void()>> notify;
        {
            std::lock_guard<std::mutex> lock(m);
            block = tap;
            const int64_t changes = intField(a, "changes").value_or(changesSeen);
            if (changes > changesSeen)
                for (auto& o : observers) notify.push_back(o.second);
            changesSeen = std::max(changes, changesSeen);
        }
        const json& buffers = field(a, "buffers");
        if (block && buffers.is_array()) {
            for (const auto& b : buffers) deliver(b, block);
        }
        for (auto& n : notify) n();
    }

    void deliver(const json& b, const AudioTapBlock& block) {
        AudioBuffer buffer;
        buffer.frames = static_cast<uint32_t>(intField(b, "frames").value_or(0));
        buffer.channels = static_cast<uint32_t>(intField(b, "channels").value_or(0));
        buffer.interleaved = boolField(b, "interleaved", true);
        auto bytes = base64Decode(stringField(b, "f32"));
        if (!bytes || bytes->size() % sizeof(float) != 0) return;
        buffer.samples.resize(bytes->size() / sizeof(float));
        std::memcpy(buffer.samples.data(), bytes->data(), bytes->size());
        if (buffer.samples.size() != static_cast<size_t>(buffer.frames) * buffer.channels) return;
        AudioTime time;
        time.hostTimeValid = boolField(b, "valid", true);
        time.hostTime = static_cast<uint64_t>(intField(b, "host").value_or(0));
        block(buffer, time);
    }
};

class SimObserverToken final : public ObserverToken {
  public:
    SimObserverToken(std::weak_ptr<EngineState> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    ~SimObserverToken() override {
        auto s = state_.lock();
        if (!s) return;
        std::lock_guard<std::mutex> lock(s->m);
        std::erase_if(s->observers, [this](const auto& o) { return o.first == id_; });
    }

  private:
    std::weak_ptr<EngineState> state_;
    uint64_t id_;
};

class SimAudioEngine final : public AudioEngine {
  public:
    SimAudioEngine(std::shared_ptr<Transport> transport, int64_t id)
        : state_(std::make_shared<EngineState>()) {
        state_->transport = std::move(transport);
        state_->id = id;
    }
    ~SimAudioEngine() override { stopPulling(); }

    AudioFormat inputFormat() override {
        json a = op(OP_AU_ENGINE_FORMAT);
        AudioFormat f;
        if (auto r = field(a, "rate"); r.is_number()) f.sampleRate = r.get<double>();
        f.channels =
            static_cast<uint32_t>(std::max<int64_t>(0, intField(a, "channels").value_or(0)));
        f.interleaved = boolField(a, "interleaved", false);
        f.layoutTag = static_cast<uint32_t>(intField(a, "layout").value_or(0));
        voiceProcessing_ = boolField(a, "vp", false);
        return f;
    }
    bool voiceProcessingEnabled() override { return voiceProcessing_; }
    void installTap(uint32_t bufferFrames, AudioTapBlock block) override {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->tap = std::move(block);
        state_->tapFrames = bufferFrames;
    }
    void removeTap() override {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->tap = nullptr;
        state_->tapFrames = 0;
    }
    void prepare() override { op(OP_AU_ENGINE_PREPARE); }
    int32_t start() override {
        uint32_t frames;
        {
            std::lock_guard<std::mutex> lock(state_->m);
            frames = state_->tapFrames;
        }
        json a = ask(*state_->transport,
                     {{"op", OP_AU_ENGINE_START}, {"id", state_->id}, {"frames", frames}});
        // A simulator that cannot be asked starts nothing.
        const auto err = intField(a, "err").value_or(-1);
        if (err != 0) return static_cast<int32_t>(err);
        if (!thread_) thread_ = makeThreadQueue("trel.sim.audio");
        std::weak_ptr<EngineState> weak = state_;
        poll_ = TimerSource::create(*thread_, PULL_PERIOD_S, PULL_PERIOD_S, [weak] {
            if (auto s = weak.lock()) s->pull();
        });
        return 0;
    }
    void stop() override {
        stopPulling();
        op(OP_AU_ENGINE_STOP);
    }
    void reset() override { op(OP_AU_ENGINE_RESET); }
    std::shared_ptr<ObserverToken> observeConfigurationChange(
        std::function<void()> handler) override {
        std::lock_guard<std::mutex> lock(state_->m);
        const uint64_t id = state_->nextObserver++;
        state_->observers.emplace_back(id, std::move(handler));
        return std::make_shared<SimObserverToken>(state_, id);
    }

  private:
    json op(std::string_view name) {
        return ask(*state_->transport, {{"op", name}, {"id", state_->id}});
    }
    void stopPulling() {
        if (poll_) poll_->cancel();
        poll_.reset();
        // A pull under way finishes before the engine is gone.
        if (thread_) thread_->sync([] {});
    }

    std::shared_ptr<EngineState> state_;
    std::shared_ptr<Queue> thread_;
    std::shared_ptr<TimerSource> poll_;
    bool voiceProcessing_ = false;
};

class SimAudio final : public Audio {
  public:
    explicit SimAudio(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

    std::optional<uint32_t> propertyU32(uint32_t object, uint32_t selector) override {
        return u32Field(
            ask(*transport_, {{"op", OP_AU_PROPERTY}, {"object", object}, {"selector", selector}}),
            "v");
    }
    std::optional<bool> registryBool(std::string_view service, std::string_view property) override {
        json a = ask(*transport_,
                     {{"op", OP_IO_REGISTRY_BOOL}, {"service", service}, {"property", property}});
        const json& v = field(a, "v");
        if (!v.is_boolean()) return std::nullopt;
        return v.get<bool>();
    }
    uint64_t hostTime() override {
        auto v = intField(ask(*transport_, {{"op", OP_AU_HOST_TIME}}), "v");
        return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
    }
    double secondsForHostTime(uint64_t ticks) override {
        return static_cast<double>(ticks) / HOST_TICKS_PER_SECOND;
    }
    std::unique_ptr<AudioEngine> makeEngine() override {
        auto id = intField(ask(*transport_, {{"op", OP_AU_ENGINE_NEW}}), "id");
        return std::make_unique<SimAudioEngine>(transport_, id.value_or(0));
    }

  private:
    std::shared_ptr<Transport> transport_;
};

class SimAudioProperties final : public AudioProperties {
  public:
    explicit SimAudioProperties(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    bool hasProperty(uint32_t object, const AudioPropertyAddress& a) override {
        return boolField(ask(*transport_, propertyRequest(OP_AU_HAS, object, a)), "v", false);
    }
    int32_t isPropertySettable(uint32_t object, const AudioPropertyAddress& a,
                               bool& settable) override {
        json answer = ask(*transport_, propertyRequest(OP_AU_SETTABLE, object, a));
        settable = boolField(answer, "v", false);
        return errOf(answer);
    }
    int32_t getProperty32(uint32_t object, const AudioPropertyAddress& a, uint32_t& bits) override {
        return answeredU32(ask(*transport_, propertyRequest(OP_AU_GET32, object, a)),
                           AUDIO_NO_ERROR, AUDIO_UNKNOWN_PROPERTY_ERROR, bits);
    }
    int32_t setProperty32(uint32_t object, const AudioPropertyAddress& a, uint32_t bits) override {
        json request = propertyRequest(OP_AU_SET32, object, a);
        request["bits"] = bits;
        return errOf(ask(*transport_, request));
    }
    int32_t getPropertyDataSize(uint32_t object, const AudioPropertyAddress& a,
                                uint32_t& bytes) override {
        return answeredU32(ask(*transport_, propertyRequest(OP_AU_SIZE, object, a)), AUDIO_NO_ERROR,
                           AUDIO_UNKNOWN_PROPERTY_ERROR, bytes);
    }
    int32_t getPropertyObjectIds(uint32_t object, const AudioPropertyAddress& a,
                                 std::vector<uint32_t>& ids) override {
        return answeredIds(ask(*transport_, propertyRequest(OP_AU_IDS, object, a)), AUDIO_NO_ERROR,
                           AUDIO_UNKNOWN_PROPERTY_ERROR, ids);
    }
    int32_t getPropertyString(uint32_t object, const AudioPropertyAddress& a,
                              std::string& text) override {
        json answer = ask(*transport_, propertyRequest(OP_AU_STRING, object, a));
        const int32_t err = errOf(answer);
        if (err != AUDIO_NO_ERROR) return err;
        if (!answer.contains("v") || !answer["v"].is_string()) return AUDIO_UNKNOWN_PROPERTY_ERROR;
        text = answer["v"].get<std::string>();
        return err;
    }

  private:
    static int32_t errOf(const json& answer) {
        return propertyError(answer, AUDIO_UNKNOWN_PROPERTY_ERROR);
    }

    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<Audio> makeSimAudio(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimAudio>(std::move(transport));
}

std::unique_ptr<AudioProperties> makeSimAudioProperties(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimAudioProperties>(std::move(transport));
}

}  // namespace trel::platform::sim
