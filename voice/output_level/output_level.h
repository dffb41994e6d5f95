#pragma once
// The system's output level: the default output device's volume and mute, read from its main
// element or, failing that, from its first two channels. Shared by audiovol and audiomute and by
// the daemon's application control, whose answers these results are. Each function is a few
// exchanges with the audio hardware; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.h"

namespace trel::voice {

// The volume addresses in the order they are tried: main element, channel 1, channel 2.
std::vector<platform::AudioPropertyAddress> volumeAddresses();

// The default output device; none when it cannot be read or is 0.
std::optional<uint32_t> defaultOutputDeviceID();
// The volume scalar (0 … 1) of the first element that has one and reads; none otherwise.
std::optional<float> readOutputVolume();
// Sets the volume (clamped; NaN counts as full) on the main element, else on every channel that
// takes it: whether any element was set.
bool writeOutputVolume(float value);
// Whether the output is muted, from the first element that has a readable mute; none otherwise.
std::optional<bool> readOutputMuted();
// Mutes or unmutes the main element, else both channels 1 and 2 (each where it has a settable
// mute): whether any element took it. False without a default output device.
bool writeOutputMuted(bool mute);

// A number for audiovol: the whole text as a 32-bit float in the POSIX syntax; none otherwise
// (NaN included, so that it can never become full volume).
std::optional<float> parseVolumeArgument(const std::string& text);

// The commands: one line on standard output each.
void runAudioVol(const std::vector<std::string>& args);
void runAudioMute(const std::vector<std::string>& args);

}  // namespace trel::voice
