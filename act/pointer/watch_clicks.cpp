#include "act/pointer/watch_clicks.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "cli/output.h"
#include "cli/watchdog.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::act {

double watchClicksLastScrollAt = 0;

namespace {

// The tap, where its own callback can reach it to switch it on again.
std::shared_ptr<platform::EventTap> watchClicksTap;

long long roundedCoordinate(double v) {
    return static_cast<long long>(std::round(v));
}

}  // namespace

std::optional<std::string> watchClicksLine(platform::EventType type, const platform::Event& event,
                                           double now) {
    if (type == platform::EventType::ScrollWheel) {
        if (now - watchClicksLastScrollAt < WATCH_CLICKS_SCROLL_GAP_S) return std::nullopt;
        watchClicksLastScrollAt = now;
        return std::string("scroll");
    }
    return "click " + std::to_string(roundedCoordinate(event.location.x)) + " " +
           std::to_string(roundedCoordinate(event.location.y));
}

void runWatchClicks() {
    cli::installParentDeathWatchdog();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const uint64_t mask = platform::eventMaskBit(platform::EventType::LeftMouseDown) |
                          platform::eventMaskBit(platform::EventType::ScrollWheel);
    watchClicksTap = platform::events().createListenOnlyTap(
        mask, [](platform::EventType type, const platform::Event& event) {
            if (type == platform::EventType::TapDisabledByTimeout ||
                type == platform::EventType::TapDisabledByUserInput) {
                if (watchClicksTap) watchClicksTap->enable(true);
                return;
            }
            // The absolute time, as the system's own clock gives it.
            if (auto line = watchClicksLine(type, event, platform::clock().wallNow())) {
                std::fputs(line->c_str(), stdout);
                std::fputc('\n', stdout);
            }
        });
    if (!watchClicksTap) {
        cli::warn("trel-ax: watchclicks tap creation failed (no Accessibility grant?)");
        std::fflush(stdout);
        ::_exit(WATCH_CLICKS_EXIT_NO_TAP);
    }
    watchClicksTap->enable(true);
    platform::RunLoop::main().run();
    // The main run loop only stops when the process is ending.
    std::fflush(stdout);
    ::_exit(0);
}

}  // namespace trel::act
