#pragma once
// The microphone's side of a hold: told at each hold start and end. Each hook does a quick check
// and at most one output line on the calling thread, then hands the rest to the microphone's own
// queue; none blocks. Without "--mic" they have no visible effect. Main thread.

#include <string_view>

namespace trel::voice {

class PttMic {
  public:
    static PttMic& shared();

    void press();
    void release();
    void cancel(std::string_view reason);
};

}  // namespace trel::voice
