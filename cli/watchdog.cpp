#include "cli/watchdog.h"

#include <unistd.h>

#include "cli/globals.h"

namespace trel::cli {

void installParentDeathWatchdog() {
    std::lock_guard<std::mutex> lock(parentDeathWatchdogLock);
    if (parentDeathWatchdogTimer) return;
    const pid_t parent = ::getppid();
    parentDeathWatchdogTimer =
        platform::TimerSource::create(platform::watcherQueue(), 1.0, 1.0, [parent] {
            pid_t now = ::getppid();
            if (now == parent && now != 1) return;
            std::function<void()> cleanup;
            {
                std::lock_guard<std::mutex> l(parentDeathWatchdogLock);
                cleanup = parentDeathCleanup;
            }
            if (cleanup) cleanup();
            ::_exit(0);
        });
}

void setParentDeathCleanup(std::function<void()> cleanup) {
    std::function<void()> previous;
    {
        std::lock_guard<std::mutex> lock(parentDeathWatchdogLock);
        previous = std::move(parentDeathCleanup);
        parentDeathCleanup = std::move(cleanup);
    }
    // The old closure is released outside the lock: its captures may take locks of their own.
}

std::shared_ptr<HelperExitGate> HelperExitGate::create(double fallbackSeconds) {
    return std::shared_ptr<HelperExitGate>(new HelperExitGate(fallbackSeconds));
}

bool HelperExitGate::claim() {
    std::lock_guard<std::mutex> lock(lock_);
    bool was = exiting_;
    exiting_ = true;
    return !was;
}

void HelperExitGate::setGraceful(std::function<void(int32_t)> handler) {
    std::optional<int32_t> code;
    std::function<void(int32_t)> call;
    {
        std::lock_guard<std::mutex> lock(lock_);
        graceful_ = std::move(handler);
        code = stopCode_;
        if (code) call = graceful_;
    }
    if (code && call) call(*code);
}

void HelperExitGate::stop(int32_t code) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (exiting_) return;
        exiting_ = true;
    }
    // Armed before the graceful path starts, so a handler that hangs cannot keep the process alive.
    platform::globalQueue(platform::QoS::Default).asyncAfter(fallbackSeconds_, [code] {
        ::_exit(code);
    });
    std::function<void(int32_t)> call;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (graceful_)
            call = graceful_;
        else
            stopCode_ = code;
    }
    if (call) call(code);
}

void HelperExitGate::installSignalSources(
    std::vector<std::shared_ptr<platform::SignalSource>>& sources) {
    auto self = shared_from_this();
    for (int signo : {SIGTERM, SIGINT}) {
        ::signal(signo, SIG_IGN);
        sources.push_back(platform::SignalSource::create(
            signo, platform::globalQueue(platform::QoS::Utility), [self] { self->stop(0); }));
    }
}

}  // namespace trel::cli
