#pragma once
// The sim-backed audio hardware: one exchange per call. A started engine's audio thread pulls the
// buffers the simulated Mac captured every few milliseconds and hands them to the tap.

#include <memory>

#include "platform/audio.h"
#include "platform/audio_output.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<Audio> makeSimAudio(std::shared_ptr<Transport> transport);
// The output side's properties, one exchange per call.
std::unique_ptr<AudioProperties> makeSimAudioProperties(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
