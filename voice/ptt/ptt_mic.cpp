#include "voice/ptt/ptt_mic.h"

namespace trel::voice {

PttMic& PttMic::shared() {
    static PttMic mic;
    return mic;
}

// Capture is not built yet: the key monitor runs without a microphone, as without "--mic".
void PttMic::press() {}
void PttMic::release() {}
void PttMic::cancel(std::string_view) {}

}  // namespace trel::voice
