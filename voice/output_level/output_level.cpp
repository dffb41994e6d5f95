#include "voice/output_level/output_level.h"

#include <locale.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/output.h"
#include "platform/audio.h"
#include "platform/device_services.h"

namespace trel::voice {

namespace {

using platform::AudioPropertyAddress;

std::vector<AudioPropertyAddress> outputAddresses(uint32_t selector) {
    return {{selector, platform::AUDIO_SCOPE_OUTPUT, platform::AUDIO_ELEMENT_MAIN},
            {selector, platform::AUDIO_SCOPE_OUTPUT, 1},
            {selector, platform::AUDIO_SCOPE_OUTPUT, 2}};
}

// The first element, in order, that has the property and reads.
std::optional<uint32_t> firstReadable(uint32_t device,
                                      const std::vector<AudioPropertyAddress>& addresses) {
    for (const auto& a : addresses) {
        if (!platform::audioProperties().hasProperty(device, a)) continue;
        uint32_t bits = 0;
        if (platform::audioProperties().getProperty32(device, a, bits) == platform::AUDIO_NO_ERROR)
            return bits;
    }
    return std::nullopt;
}

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

std::vector<AudioPropertyAddress> volumeAddresses() {
    return outputAddresses(platform::AUDIO_PROPERTY_VOLUME_SCALAR);
}

std::optional<uint32_t> defaultOutputDeviceID() {
    uint32_t device = 0;
    const AudioPropertyAddress address{platform::AUDIO_PROPERTY_DEFAULT_OUTPUT_DEVICE,
                                       platform::AUDIO_SCOPE_GLOBAL, platform::AUDIO_ELEMENT_MAIN};
    if (platform::audioProperties().getProperty32(platform::AUDIO_OBJECT_SYSTEM, address, device) !=
            platform::AUDIO_NO_ERROR ||
        device == 0)
        return std::nullopt;
    return device;
}

std::optional<float> readOutputVolume() {
    auto device = defaultOutputDeviceID();
    if (!device) return std::nullopt;
    auto bits = firstReadable(*device, volumeAddresses());
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
}

bool writeOutputVolume(float value) {
    auto device = defaultOutputDeviceID();
    if (!device) return false;
    // Adding 0 turns a negative zero (from "-0" or an underflow such as "-1e-50") into zero,
    // which clamping alone keeps, so that a later read would print "-0.0000".
    const float v = std::isnan(value) ? 1.0f : std::clamp(value, 0.0f, 1.0f) + 0.0f;
    bool any = false;
    for (const auto& a : volumeAddresses()) {
        if (!platform::audioProperties().hasProperty(*device, a)) continue;
        bool settable = false;
        if (platform::audioProperties().isPropertySettable(*device, a, settable) !=
                platform::AUDIO_NO_ERROR ||
            !settable)
            continue;
        if (platform::audioProperties().setProperty32(*device, a, std::bit_cast<uint32_t>(v)) !=
            platform::AUDIO_NO_ERROR)
            continue;
        any = true;
        if (a.element == platform::AUDIO_ELEMENT_MAIN) return true;
    }
    return any;
}

std::optional<bool> readOutputMuted() {
    auto device = defaultOutputDeviceID();
    if (!device) return std::nullopt;
    auto bits = firstReadable(*device, outputAddresses(platform::AUDIO_PROPERTY_MUTE));
    if (!bits) return std::nullopt;
    return *bits != 0;
}

bool writeOutputMuted(bool mute) {
    auto device = defaultOutputDeviceID();
    if (!device) return false;
    bool any = false;
    for (const auto& a : outputAddresses(platform::AUDIO_PROPERTY_MUTE)) {
        if (!platform::audioProperties().hasProperty(*device, a)) continue;
        bool settable = false;
        if (platform::audioProperties().isPropertySettable(*device, a, settable) !=
                platform::AUDIO_NO_ERROR ||
            !settable)
            continue;
        if (platform::audioProperties().setProperty32(*device, a, mute ? 1u : 0u) !=
            platform::AUDIO_NO_ERROR)
            continue;
        any = true;
        // The main element speaks for every channel.
        if (a.element == platform::AUDIO_ELEMENT_MAIN) return true;
    }
    return any;
}

std::optional<float> parseVolumeArgument(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    const float v = strtof_l(text.c_str(), &end, posix);
    if (end != text.c_str() + text.size() || std::isnan(v)) return std::nullopt;
    return v;
}

void runAudioVol(const std::vector<std::string>& args) {
    std::optional<float> value;
    if (!args.empty()) value = parseVolumeArgument(args[0]);
    if (value) return printLine(writeOutputVolume(*value) ? "ok" : "unavailable");
    auto volume = readOutputVolume();
    if (!volume) return printLine("unavailable");
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(*volume));
    printLine(text);
}

void runAudioMute(const std::vector<std::string>&) {
    auto muted = readOutputMuted();
    printLine(!muted ? "unavailable" : *muted ? "1" : "0");
}

}  // namespace trel::voice
