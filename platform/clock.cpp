#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace trel::platform {
namespace {

class SystemClock final : public Clock {
  public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    double wallNow() override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
};

SystemClock systemClock;
Clock* current = &systemClock;

}  // namespace

void Clock::sleepFor(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Clock& clock() {
    return *current;
}
void setClock(Clock* c) {
    current = c ? c : &systemClock;
}

}  // namespace trel::platform
