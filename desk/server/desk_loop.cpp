#include "desk/server/desk_loop.h"

#include <chrono>
#include <deque>
#include <thread>

namespace trel::desk {
namespace {

class MainRunLoop final : public DeskLoop {
  public:
    std::shared_ptr<platform::TimerSource> repeat(double interval,
                                                  std::function<void()> tick) override {
        return platform::TimerSource::create(platform::RunLoop::main().queue(), interval, interval,
                                             std::move(tick));
    }
    void after(double seconds, std::function<void()> work) override {
        platform::RunLoop::main().queue().asyncAfter(
            seconds, [work = std::move(work)]() mutable { deskSerially(std::move(work)); });
    }
    void perform(std::function<void()> work) override {
        platform::RunLoop::main().perform(std::move(work));
    }
    void runFor(double seconds) override { (void)platform::RunLoop::main().runFor(seconds); }
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

DeskLoop* installed = nullptr;

bool busy = false;
std::deque<std::function<void()>> held;

}  // namespace

void deskSerially(std::function<void()> work) {
    if (busy) return held.push_back(std::move(work));
    busy = true;
    work();
    while (!held.empty()) {
        std::function<void()> next = std::move(held.front());
        held.pop_front();
        next();
    }
    busy = false;
}

DeskLoop& deskLoop() {
    static MainRunLoop real;
    return installed != nullptr ? *installed : real;
}

void setDeskLoop(DeskLoop* loop) {
    installed = loop;
}

}  // namespace trel::desk
