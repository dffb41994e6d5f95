// The audio output and the system audio of capture streams (sim/README.md, "Audio hardware").

#include "sim/world/audio/audio_output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/audio.h"
#include "platform/audio_output.h"
#include "platform/capture_audio.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol_devices.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;
namespace proto = platform::sim;

namespace {

// The most audio buffers one poll hands out; a caller that fell behind catches up over a few.
constexpr uint64_t MAX_AUDIO_BUFFERS_PER_POLL = 64;

bool comment(std::string_view key) {
    return !key.empty() && key[0] == '#';
}

Result<void> onlyKeys(const json& j, std::initializer_list<std::string_view> keys,
                      const std::string& path) {
    for (const auto& [k, v] : j.items()) {
        if (comment(k)) continue;
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            return loadError(path + "." + k, "unknown key");
    }
    return success();
}

Result<uint32_t> u32At(const json& j, const std::string& path) {
    if (!j.is_number_integer() || j.get<int64_t>() < 0 || j.get<int64_t>() > 0xFFFFFFFFll)
        return loadError(path, "expected an integer 0 through 4294967295");
    return static_cast<uint32_t>(j.get<int64_t>());
}

// "volume" or "mute": {"main" | "1" | "2": {"value", "settable", "get", "set"}}.
Result<std::map<uint32_t, OutputElement>> parseElements(const json& j, bool isFloat,
                                                        const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected {\"main\", \"1\", \"2\"}");
    std::map<uint32_t, OutputElement> out;
    for (const auto& [key, e] : j.items()) {
        if (comment(key)) continue;
        const std::string at = path + "." + key;
        uint32_t element = 0;
        if (key == "1" || key == "2")
            element = static_cast<uint32_t>(key[0] - '0');
        else if (key != "main")
            return loadError(at, "expected \"main\", \"1\" or \"2\"");
        if (!e.is_object()) return loadError(at, "expected an element object");
        TREL_TRY_VOID(onlyKeys(e, {"value", "settable", "get", "set"}, at));
        OutputElement el;
        if (e.contains("value")) {
            if (!e["value"].is_number()) return loadError(at + ".value", "expected a number");
            const double v = e["value"].get<double>();
            if (isFloat) {
                el.bits = std::bit_cast<uint32_t>(static_cast<float>(v));
            } else {
                if (!(v >= 0 && v <= 4294967295.0) || std::floor(v) != v)
                    return loadError(at + ".value", "expected an integer 0 through 4294967295");
                el.bits = static_cast<uint32_t>(v);
            }
        }
        if (e.contains("settable")) {
            const json& s = e["settable"];
            if (s == "fails")
                el.settable.reset();
            else if (s.is_boolean())
                el.settable = s.get<bool>();
            else
                return loadError(at + ".settable", "expected a Boolean or \"fails\"");
        }
        for (const char* call : {"get", "set"}) {
            if (!e.contains(call)) continue;
            if (e[call] != "fails" && e[call] != "works")
                return loadError(at + "." + call, "expected \"fails\" or \"works\"");
            (std::string_view(call) == "get" ? el.getFails : el.setFails) = e[call] == "fails";
        }
        out[element] = el;
    }
    return out;
}

// The wire form of one audio sample buffer: `frames` (one value per channel each) in `format`,
// interleaved or one buffer per channel; `shape` may mark it invalid, not ready, without a
// format, without data, or with failing reads of its buffer list.
json audioJSON(const std::string& format, bool interleaved, uint32_t channels, double rate,
               const std::vector<std::vector<float>>& frames, const json& shape) {
    const bool isInt16 = format == "int16", isFloat = format == "float32";
    const uint32_t bytes = isInt16 ? 2 : 4;
    uint32_t flags = isFloat ? platform::AUDIO_FORMAT_FLAG_IS_FLOAT
                             : platform::AUDIO_FORMAT_FLAG_IS_SIGNED_INTEGER;
    if (!interleaved) flags |= platform::AUDIO_FORMAT_FLAG_IS_NON_INTERLEAVED;
    auto put = [&](std::string& out, float v) {
        if (isInt16) {
            const auto s =
                static_cast<int16_t>(std::clamp<long>(std::lround(v * 32768.0f), -32768, 32767));
            out.append(reinterpret_cast<const char*>(&s), 2);
        } else if (isFloat) {
            out.append(reinterpret_cast<const char*>(&v), 4);
        } else {
            const auto s = static_cast<int32_t>(std::clamp(v, -1.0f, 1.0f) * 2147483520.0f);
            out.append(reinterpret_cast<const char*>(&s), 4);
        }
    };
    const bool missing = proto::boolField(shape, "missingData", false);
    json buffers = json::array();
    auto add = [&](uint32_t ch, const std::string& data) {
        json b = {{"ch", ch}};
        if (!missing) b["data"] = proto::base64Encode(data);
        buffers.push_back(std::move(b));
    };
    if (interleaved) {
        std::string data;
        for (const auto& f : frames)
            for (uint32_t c = 0; c < channels; ++c) put(data, c < f.size() ? f[c] : 0.0f);
        add(channels, data);
    } else {
        for (uint32_t c = 0; c < channels; ++c) {
            std::string data;
            for (const auto& f : frames) put(data, c < f.size() ? f[c] : 0.0f);
            add(1, data);
        }
    }
    json out = {{"rate", rate},
                {"flags", flags},
                {"bits", bytes * 8},
                {"channels", channels},
                {"bytesPerFrame", interleaved ? bytes * channels : bytes},
                {"buffers", std::move(buffers)}};
    for (const char* k : {"valid", "ready", "noFormat", "sizeStatus", "listStatus", "size"})
        if (shape.is_object() && shape.contains(k)) out[k] = shape[k];
    return out;
}

}  // namespace

Result<void> AudioOutputWorld::apply(const json& j, const std::string& path) {
    if (!j.is_object()) return success();  // AudioWorld reports the shape
    // Everything is read before anything changes.
    auto volume = volume_, mute = mute_;
    if (j.contains("devices") && j["devices"].is_array()) {
        volume.clear();
        mute.clear();
        for (size_t i = 0; i < j["devices"].size(); ++i) {
            const json& d = j["devices"][i];
            const std::string at = path + ".devices[" + std::to_string(i) + "]";
            if (!d.is_object() || !d.contains("id") || !d["id"].is_number_unsigned()) continue;
            const auto id = static_cast<uint32_t>(d["id"].get<uint64_t>());
            if (d.contains("volume"))
                volume[id] = TREL_TRY(parseElements(d["volume"], true, at + ".volume"));
            if (d.contains("mute"))
                mute[id] = TREL_TRY(parseElements(d["mute"], false, at + ".mute"));
        }
    }
    std::optional<uint32_t> output = defaultOutput_;
    if (j.contains("defaultOutput")) {
        const json& o = j["defaultOutput"];
        if (o == "unreadable")
            output.reset();
        else
            output = TREL_TRY(u32At(o, path + ".defaultOutput"));
    }
    std::vector<PlayingSource> playing = playing_;
    if (j.contains("playing")) {
        const json& p = j["playing"];
        if (!p.is_array()) return loadError(path + ".playing", "expected an array");
        playing.clear();
        for (size_t i = 0; i < p.size(); ++i) {
            const std::string at = path + ".playing[" + std::to_string(i) + "]";
            if (!p[i].is_object()) return loadError(at, "expected {pid, hz, amplitude}");
            TREL_TRY_VOID(onlyKeys(p[i], {"pid", "hz", "amplitude"}, at));
            if (!p[i].contains("pid") || !p[i]["pid"].is_number_integer())
                return loadError(at + ".pid", "expected a process id");
            for (const char* k : {"hz", "amplitude"})
                if (p[i].contains(k) && !p[i][k].is_number())
                    return loadError(at + "." + k, "expected a number");
            playing.push_back(
                {p[i]["pid"].get<pid_t>(), p[i].value("hz", 440.0), p[i].value("amplitude", 0.5)});
        }
    }
    SystemAudioFormat format = format_;
    if (j.contains("systemAudio")) {
        const json& s = j["systemAudio"];
        const std::string at = path + ".systemAudio";
        if (!s.is_object()) return loadError(at, "expected an object");
        TREL_TRY_VOID(
            onlyKeys(s, {"format", "interleaved", "channels", "rate", "bufferFrames"}, at));
        if (s.contains("format")) {
            if (!s["format"].is_string())
                return loadError(at + ".format", "expected a format name");
            format.format = s["format"].get<std::string>();
        }
        if (s.contains("interleaved")) {
            if (!s["interleaved"].is_boolean())
                return loadError(at + ".interleaved", "expected a Boolean");
            format.interleaved = s["interleaved"].get<bool>();
        }
        if (s.contains("channels")) {
            format.channels = TREL_TRY(u32At(s["channels"], at + ".channels"));
            if (*format.channels == 0 || *format.channels > 16)
                return loadError(at + ".channels", "expected 1 through 16");
        }
        if (s.contains("rate")) {
            if (!s["rate"].is_number()) return loadError(at + ".rate", "expected a number");
            format.rate = s["rate"].get<double>();
        }
        if (s.contains("bufferFrames")) {
            format.bufferFrames = TREL_TRY(u32At(s["bufferFrames"], at + ".bufferFrames"));
            if (format.bufferFrames == 0 || format.bufferFrames > 65536)
                return loadError(at + ".bufferFrames", "expected 1 through 65536");
        }
    }
    volume_ = std::move(volume);
    mute_ = std::move(mute);
    defaultOutput_ = output;
    playing_ = std::move(playing);
    format_ = std::move(format);
    return success();
}

float AudioOutputWorld::playingSample(double t, const std::set<pid_t>& excluded) const {
    double sum = 0;
    for (const auto& p : playing_)
        if (!excluded.count(p.pid))
            sum += p.amplitude * std::sin(2 * std::numbers::pi * p.toneHz * t);
    return static_cast<float>(sum);
}

OutputElement* AudioOutputWorld::element(const json& r) {
    const auto object = proto::intField(r, "object").value_or(0);
    const auto selector = proto::intField(r, "selector").value_or(0);
    const auto scope = proto::intField(r, "scope").value_or(0);
    const auto el = proto::intField(r, "element").value_or(-1);
    if (scope != platform::AUDIO_SCOPE_OUTPUT || el < 0 || object < 0) return nullptr;
    auto* table = selector == platform::AUDIO_PROPERTY_VOLUME_SCALAR ? &volume_
                  : selector == platform::AUDIO_PROPERTY_MUTE        ? &mute_
                                                                     : nullptr;
    if (!table) return nullptr;
    auto device = table->find(static_cast<uint32_t>(object));
    if (device == table->end()) return nullptr;
    auto e = device->second.find(static_cast<uint32_t>(el));
    return e == device->second.end() ? nullptr : &e->second;
}

std::optional<json> AudioOutputWorld::answer(std::string_view op, const json& r) {
    constexpr int32_t UNKNOWN = platform::AUDIO_UNKNOWN_PROPERTY_ERROR;
    const bool defaultOutputAsked =
        proto::intField(r, "object").value_or(0) == platform::AUDIO_OBJECT_SYSTEM &&
        proto::intField(r, "selector").value_or(0) ==
            platform::AUDIO_PROPERTY_DEFAULT_OUTPUT_DEVICE;
    if (op == proto::OP_AU_HAS) return json{{"v", defaultOutputAsked || element(r) != nullptr}};
    if (op == proto::OP_AU_SETTABLE) {
        if (defaultOutputAsked) return json{{"err", 0}, {"v", false}};
        const OutputElement* e = element(r);
        if (!e || !e->settable) return json{{"err", UNKNOWN}};
        return json{{"err", 0}, {"v", *e->settable}};
    }
    if (op == proto::OP_AU_GET32) {
        if (defaultOutputAsked)
            return defaultOutput_ ? json{{"err", 0}, {"v", *defaultOutput_}}
                                  : json{{"err", UNKNOWN}};
        const OutputElement* e = element(r);
        if (!e || e->getFails) return json{{"err", UNKNOWN}};
        return json{{"err", 0}, {"v", e->bits}};
    }
    if (op == proto::OP_AU_SET32) {
        OutputElement* e = element(r);
        if (!e || e->setFails || e->settable != true) return json{{"err", UNKNOWN}};
        e->bits = static_cast<uint32_t>(
            std::clamp<int64_t>(proto::intField(r, "bits").value_or(0), 0, 0xFFFFFFFFll));
        return json{{"err", 0}};
    }
    return std::nullopt;
}

void AudioOutputWorld::streamStarted(int64_t stream, const json& config,
                                     const std::set<pid_t>& excluded, pid_t caller, double now) {
    if (!proto::boolField(config, "capturesAudio", false)) return;
    Stream s;
    s.excluded = excluded;
    if (proto::boolField(config, "excludesCurrentProcessAudio", false)) s.excluded.insert(caller);
    s.channels = format_.channels.value_or(static_cast<uint32_t>(
        std::clamp<int64_t>(proto::intField(config, "channelCount").value_or(2), 1, 16)));
    s.rate = format_.rate.value_or(
        static_cast<double>(proto::intField(config, "sampleRate").value_or(48000)));
    s.startAt = now;
    streams_[stream] = std::move(s);
}

void AudioOutputWorld::streamStopped(int64_t stream) {
    streams_.erase(stream);
}

bool AudioOutputWorld::carriesAudio(int64_t stream) const {
    return streams_.count(stream) > 0;
}

void AudioOutputWorld::push(const json& shape) {
    for (auto& [id, s] : streams_) s.pushed.push_back(shape);
}

json AudioOutputWorld::buffers(int64_t stream, double now, Tail tail) {
    json out = json::array();
    auto it = streams_.find(stream);
    if (it == streams_.end()) return out;
    Stream& s = it->second;
    while (!s.pushed.empty()) {
        const json push = std::move(s.pushed.front());
        s.pushed.pop_front();
        std::vector<std::vector<float>> frames;
        if (const json& fs = proto::field(push, "frames"); fs.is_array())
            for (const json& one : fs) {
                std::vector<float> frame;
                if (one.is_array())
                    for (const json& v : one)
                        frame.push_back(v.is_number() ? v.get<float>() : 0.0f);
                frames.push_back(std::move(frame));
            }
        const json& fmt = proto::field(push, "format");
        const json& channels = proto::field(push, "channels");
        const json& rate = proto::field(push, "rate");
        out.push_back(audioJSON(fmt.is_string() ? fmt.get<std::string>() : format_.format,
                                proto::boolField(push, "interleaved", format_.interleaved),
                                channels.is_number_unsigned()
                                    ? std::min<uint32_t>(channels.get<uint32_t>(), 16)
                                    : s.channels,
                                rate.is_number() ? rate.get<double>() : s.rate, frames, push));
    }
    if (!(s.rate > 0)) return out;
    const double captured = std::floor((now - s.startAt) * s.rate + 1e-6);
    const uint64_t ready = captured > 0 ? static_cast<uint64_t>(captured) : 0;
    const bool stopping = tail == Tail::UpToNow;
    for (uint64_t k = 0; (stopping || k < MAX_AUDIO_BUFFERS_PER_POLL) && s.frames < ready; ++k) {
        const auto n =
            static_cast<uint32_t>(std::min<uint64_t>(format_.bufferFrames, ready - s.frames));
        if (n < format_.bufferFrames && !stopping) break;
        std::vector<std::vector<float>> frames(n);
        for (uint32_t i = 0; i < n; ++i)
            frames[i].assign(s.channels,
                             playingSample(static_cast<double>(s.frames + i) / s.rate, s.excluded));
        s.frames += n;
        out.push_back(audioJSON(format_.format, format_.interleaved, s.channels, s.rate, frames,
                                json::object()));
    }
    return out;
}

}  // namespace trel::sim
