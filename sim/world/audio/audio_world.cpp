#include "sim/world/audio/audio_world.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "platform/audio.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;
namespace proto = platform::sim;

namespace {

// The most buffers one pull hands out: a caller that fell far behind catches up over a few pulls.
constexpr uint64_t MAX_BUFFERS_PER_PULL = 64;
// The tap's buffer size when an engine starts without one.
constexpr uint32_t DEFAULT_TAP_FRAMES = 512;

constexpr std::array<std::pair<std::string_view, uint32_t>, 6> TRANSPORTS{{
    {"built-in", platform::AUDIO_TRANSPORT_BUILT_IN},
    {"usb", platform::AUDIO_TRANSPORT_USB},
    {"bluetooth", platform::AUDIO_TRANSPORT_BLUETOOTH},
    {"bluetooth-le", platform::AUDIO_TRANSPORT_BLUETOOTH_LE},
    {"aggregate", platform::AUDIO_TRANSPORT_AGGREGATE},
    {"virtual", platform::AUDIO_TRANSPORT_VIRTUAL},
}};

// "volume", "mute", "defaultOutput", "playing" and "systemAudio" are the audio output's
// (sim/world/audio/audio_output.cpp).
constexpr std::array<std::string_view, 12> DEVICE_KEYS{
    "id",  "transport", "rate", "channels",  "interleaved", "layout",
    "wav", "tone",      "hz",   "amplitude", "volume",      "mute"};
constexpr std::array<std::string_view, 8> AUDIO_KEYS{"defaultInput",  "devices",      "clamshell",
                                                     "engine",        "configChange", "playing",
                                                     "defaultOutput", "systemAudio"};
constexpr std::array<std::string_view, 4> ENGINE_KEYS{"voiceProcessing", "prepareError",
                                                      "startError", "hostTimeValid"};

template <size_t N>
Result<void> onlyKeys(const json& j, const std::array<std::string_view, N>& keys,
                      const std::string& path) {
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        bool known = false;
        for (auto k : keys) known = known || k == key;
        if (!known) return loadError(path + "." + key, "unknown key");
    }
    return success();
}

Result<uint32_t> u32At(const json& j, const std::string& path) {
    if (!j.is_number_integer() || j.get<int64_t>() < 0 || j.get<int64_t>() > 0xFFFFFFFFll)
        return loadError(path, "expected an integer 0 through 4294967295");
    return static_cast<uint32_t>(j.get<int64_t>());
}

Result<std::shared_ptr<const std::vector<float>>> readWav(const std::string& file, AudioDevice& d,
                                                          bool rateGiven, bool channelsGiven,
                                                          const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return loadError(path, "cannot read " + file + ": " + sf_strerror(nullptr));
    std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    frames.resize(static_cast<size_t>(got) * info.channels);
    if (!rateGiven) d.rate = info.samplerate;
    if (!channelsGiven) d.channels = static_cast<uint32_t>(info.channels);
    if (d.channels != static_cast<uint32_t>(info.channels) || d.rate != info.samplerate)
        return loadError(path, "the file's rate and channels differ from the device's");
    return std::make_shared<const std::vector<float>>(std::move(frames));
}

Result<AudioDevice> parseDevice(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected a device object");
    TREL_TRY_VOID(onlyKeys(j, DEVICE_KEYS, path));
    AudioDevice d;
    if (!j.contains("id")) return loadError(path + ".id", "a device needs an id");
    d.id = TREL_TRY(u32At(j["id"], path + ".id"));
    d.transport = platform::AUDIO_TRANSPORT_BUILT_IN;
    if (j.contains("transport")) {
        const json& t = j["transport"];
        if (t.is_string() && t.get<std::string>() == "unreadable") {
            d.transport.reset();
        } else if (t.is_string()) {
            bool found = false;
            for (auto [name, code] : TRANSPORTS)
                if (name == t.get<std::string>()) d.transport = code, found = true;
            if (!found) return loadError(path + ".transport", "unknown transport type");
        } else {
            d.transport = TREL_TRY(u32At(t, path + ".transport"));
        }
    }
    if (j.contains("rate")) {
        if (!j["rate"].is_number()) return loadError(path + ".rate", "expected a number");
        d.rate = j["rate"].get<double>();
    }
    if (j.contains("channels")) d.channels = TREL_TRY(u32At(j["channels"], path + ".channels"));
    if (j.contains("interleaved")) {
        if (!j["interleaved"].is_boolean())
            return loadError(path + ".interleaved", "expected a Boolean");
        d.interleaved = j["interleaved"].get<bool>();
    }
    if (j.contains("layout")) d.layoutTag = TREL_TRY(u32At(j["layout"], path + ".layout"));
    if (j.contains("wav")) {
        if (!j["wav"].is_string()) return loadError(path + ".wav", "expected a file path");
        d.frames = TREL_TRY(readWav(j["wav"].get<std::string>(), d, j.contains("rate"),
                                    j.contains("channels"), path + ".wav"));
    }
    if (j.contains("tone")) {
        const json& t = j["tone"];
        if (!t.is_object()) return loadError(path + ".tone", "expected {hz, amplitude}");
        TREL_TRY_VOID(onlyKeys(t, DEVICE_KEYS, path + ".tone"));
        d.toneHz = t.value("hz", 440.0);
        const json amplitude = t.value("amplitude", json(0.5));
        const std::string at = path + ".tone.amplitude";
        if (amplitude.is_number()) {
            d.toneAmplitudes = {amplitude.get<double>()};
        } else if (amplitude.is_array() && !amplitude.empty()) {
            for (const json& a : amplitude) {
                if (!a.is_number()) return loadError(at, "expected numbers, one per channel");
                d.toneAmplitudes.push_back(a.get<double>());
            }
        } else {
            return loadError(at, "expected a number or one number per channel");
        }
    }
    return d;
}

// A device id, 0, or "unreadable".
Result<std::optional<uint32_t>> deviceRef(const json& j, const std::string& path) {
    if (j.is_string() && j.get<std::string>() == "unreadable") return std::optional<uint32_t>{};
    return std::optional<uint32_t>{TREL_TRY(u32At(j, path))};
}

Result<int32_t> codeAt(const json& j, const std::string& path) {
    if (!j.is_number_integer() || j.get<int64_t>() < INT32_MIN || j.get<int64_t>() > INT32_MAX)
        return loadError(path, "expected a 32-bit error code");
    return static_cast<int32_t>(j.get<int64_t>());
}

}  // namespace

float AudioDevice::sample(uint64_t frame, uint32_t channel) const {
    if (frames) {
        const uint64_t at = frame * channels + channel;
        return at < frames->size() ? (*frames)[at] : 0.0f;
    }
    if (toneHz > 0 && rate > 0 && !toneAmplitudes.empty()) {
        const double amplitude =
            toneAmplitudes[std::min<size_t>(channel, toneAmplitudes.size() - 1)];
        return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * toneHz *
                                                       static_cast<double>(frame) / rate));
    }
    return 0.0f;
}

Result<AudioWorld> AudioWorld::parse(const json& j, const std::string& path) {
    AudioWorld w;
    TREL_TRY_VOID(w.apply(j, path));
    return w;
}

Result<void> AudioWorld::apply(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected an object");
    TREL_TRY_VOID(onlyKeys(j, AUDIO_KEYS, path));
    // Everything is read before anything changes: a faulty request leaves the hardware as it was.
    std::map<uint32_t, AudioDevice> devices = devices_;
    if (j.contains("devices")) {
        if (!j["devices"].is_array()) return loadError(path + ".devices", "expected an array");
        devices.clear();
        for (size_t i = 0; i < j["devices"].size(); ++i) {
            AudioDevice d = TREL_TRY(
                parseDevice(j["devices"][i], path + ".devices[" + std::to_string(i) + "]"));
            devices[d.id] = std::move(d);
        }
    }
    std::optional<uint32_t> input = defaultInput_;
    if (j.contains("defaultInput"))
        input = TREL_TRY(deviceRef(j["defaultInput"], path + ".defaultInput"));
    std::optional<bool> clamshell = clamshell_;
    if (j.contains("clamshell")) {
        const json& c = j["clamshell"];
        if (c.is_boolean())
            clamshell = c.get<bool>();
        else if (c.is_string() && c.get<std::string>() == "unreadable")
            clamshell.reset();
        else
            return loadError(path + ".clamshell", "expected a Boolean or \"unreadable\"");
    }
    AudioEngineFaults faults = faults_;
    if (j.contains("engine")) {
        const json& e = j["engine"];
        const std::string at = path + ".engine";
        if (!e.is_object()) return loadError(at, "expected an object");
        TREL_TRY_VOID(onlyKeys(e, ENGINE_KEYS, at));
        if (e.contains("voiceProcessing"))
            faults.voiceProcessing = e.value("voiceProcessing", false);
        if (e.contains("hostTimeValid")) faults.hostTimeValid = e.value("hostTimeValid", true);
        if (e.contains("prepareError"))
            faults.prepareError = TREL_TRY(codeAt(e["prepareError"], at + ".prepareError"));
        if (e.contains("startError"))
            faults.startError = TREL_TRY(codeAt(e["startError"], at + ".startError"));
    }
    bool change = j.value("configChange", false) || input != defaultInput_;
    devices_ = std::move(devices);
    defaultInput_ = input;
    clamshell_ = clamshell;
    faults_ = faults;
    if (change)
        for (auto& [id, e] : engines_)
            if (e.running) ++e.changes;
    return success();
}

const AudioDevice* AudioWorld::defaultDevice() const {
    if (!defaultInput_) return nullptr;
    auto it = devices_.find(*defaultInput_);
    return it == devices_.end() ? nullptr : &it->second;
}

json AudioWorld::format(Engine& e) {
    if (!e.bound) {
        e.device = defaultInput_;
        e.bound = true;
    }
    const AudioDevice* d = nullptr;
    if (e.device)
        if (auto it = devices_.find(*e.device); it != devices_.end()) d = &it->second;
    if (!d) return {{"rate", 0}, {"channels", 0}, {"vp", faults_.voiceProcessing}};
    return {{"rate", d->rate},
            {"channels", d->channels},
            {"interleaved", d->interleaved},
            {"layout", d->layoutTag},
            {"vp", faults_.voiceProcessing}};
}

json AudioWorld::pull(Engine& e, double now) {
    json buffers = json::array();
    const AudioDevice* d = nullptr;
    if (e.device)
        if (auto it = devices_.find(*e.device); it != devices_.end()) d = &it->second;
    if (e.running && d && d->rate > 0 && d->channels > 0) {
        // Whole frames captured since the start; a hair of slack absorbs the rounding of steps.
        const double captured = std::floor((now - e.startAt) * d->rate + 1e-6);
        const uint64_t ready = captured > 0 ? static_cast<uint64_t>(captured) / e.frames : 0;
        std::vector<float> samples;
        for (uint64_t k = e.delivered; k < ready && k < e.delivered + MAX_BUFFERS_PER_PULL; ++k) {
            samples.assign(static_cast<size_t>(e.frames) * d->channels, 0.0f);
            const uint64_t first = k * e.frames;
            for (uint32_t i = 0; i < e.frames; ++i)
                for (uint32_t c = 0; c < d->channels; ++c) {
                    const size_t at = d->interleaved ? static_cast<size_t>(i) * d->channels + c
                                                     : static_cast<size_t>(c) * e.frames + i;
                    samples[at] = d->sample(first + i, c);
                }
            const double firstAt = e.startAt + static_cast<double>(first) / d->rate;
            buffers.push_back({{"host", std::llround(firstAt * proto::HOST_TICKS_PER_SECOND)},
                               {"valid", faults_.hostTimeValid},
                               {"frames", e.frames},
                               {"channels", d->channels},
                               {"interleaved", d->interleaved},
                               {"f32", proto::base64Encode(std::string_view(
                                           reinterpret_cast<const char*>(samples.data()),
                                           samples.size() * sizeof(float)))}});
        }
        e.delivered = std::min(ready, e.delivered + MAX_BUFFERS_PER_PULL);
    }
    return {{"buffers", std::move(buffers)}, {"changes", e.changes}};
}

std::optional<json> AudioWorld::answer(std::string_view op, const json& r, double now) {
    if (op == proto::OP_AU_PROPERTY) {
        const auto object = proto::intField(r, "object").value_or(0);
        const auto selector = proto::intField(r, "selector").value_or(0);
        if (object == platform::AUDIO_OBJECT_SYSTEM &&
            selector == platform::AUDIO_PROPERTY_DEFAULT_INPUT_DEVICE)
            return defaultInput_ ? json{{"v", *defaultInput_}} : json::object();
        if (selector == platform::AUDIO_PROPERTY_TRANSPORT_TYPE) {
            auto it = devices_.find(static_cast<uint32_t>(object));
            if (it == devices_.end() || !it->second.transport) return json::object();
            return json{{"v", *it->second.transport}};
        }
        return json::object();
    }
    if (op == proto::OP_IO_REGISTRY_BOOL) {
        if (proto::stringField(r, "service") == "IOPMrootDomain" &&
            proto::stringField(r, "property") == "AppleClamshellState" && clamshell_)
            return json{{"v", *clamshell_}};
        return json::object();
    }
    if (op == proto::OP_AU_HOST_TIME)
        return json{{"v", std::llround(now * proto::HOST_TICKS_PER_SECOND)}};
    if (op == proto::OP_AU_ENGINE_NEW) {
        engines_[nextEngine_] = Engine{};
        return json{{"id", nextEngine_++}};
    }
    auto it = engines_.find(proto::intField(r, "id").value_or(0));
    if (op == proto::OP_AU_ENGINE_FORMAT)
        return it == engines_.end() ? json{{"rate", 0}, {"channels", 0}} : format(it->second);
    if (op == proto::OP_AU_ENGINE_PREPARE || op == proto::OP_AU_ENGINE_RESET)
        return json{{"err", op == proto::OP_AU_ENGINE_PREPARE ? faults_.prepareError : 0}};
    if (op == proto::OP_AU_ENGINE_START) {
        if (it == engines_.end()) return json{{"err", -10867}};  // not initialised
        Engine& e = it->second;
        if (!e.bound) format(e);
        if (faults_.prepareError != 0) return json{{"err", faults_.prepareError}};
        if (faults_.startError != 0) return json{{"err", faults_.startError}};
        const auto frames = proto::intField(r, "frames").value_or(0);
        e.frames = frames > 0 ? static_cast<uint32_t>(frames) : DEFAULT_TAP_FRAMES;
        e.running = true;
        e.startAt = now;
        e.delivered = 0;
        return json{{"err", 0}};
    }
    if (op == proto::OP_AU_ENGINE_STOP) {
        if (it != engines_.end()) it->second.running = false;
        return json::object();
    }
    if (op == proto::OP_AU_ENGINE_PULL) {
        if (it == engines_.end()) return json{{"buffers", json::array()}, {"changes", 0}};
        return pull(it->second, now);
    }
    return std::nullopt;
}

}  // namespace trel::sim
