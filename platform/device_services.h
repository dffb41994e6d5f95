#pragma once
// The Mac's devices beside platform/services.h: the I/O registry with its HID devices, the audio
// output's properties and the system audio of capture streams, the cameras, and places (the
// geocoder, the local search, opening links). tools/ and tests install one
// implementation at start-up, before threads; subsystem code only calls the accessors.

#include "platform/audio_output.h"
#include "platform/cameras.h"
#include "platform/capture_audio.h"
#include "platform/hid.h"
#include "platform/places.h"

namespace trel::platform {

struct DeviceServices {
    Registry* registry = nullptr;
    AudioProperties* audioProperties = nullptr;
    SystemAudioCapture* systemAudioCapture = nullptr;
    CameraProperties* cameraProperties = nullptr;
    Places* places = nullptr;
};

DeviceServices& deviceServices();
// Replaces the installed device services; returns the previous ones.
DeviceServices installDeviceServices(const DeviceServices& s);

inline Registry& registry() {
    return *deviceServices().registry;
}
inline AudioProperties& audioProperties() {
    return *deviceServices().audioProperties;
}
inline SystemAudioCapture& systemAudioCapture() {
    return *deviceServices().systemAudioCapture;
}

inline CameraProperties& cameraProperties() {
    return *deviceServices().cameraProperties;
}
inline Places& places() {
    return *deviceServices().places;
}

}  // namespace trel::platform
