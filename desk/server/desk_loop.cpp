#include "desk/server/desk_loop.h"

#include <chrono>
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
        platform::RunLoop::main().queue().asyncAfter(seconds, std::move(work));
    }
    void runFor(double seconds) override { (void)platform::RunLoop::main().runFor(seconds); }
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

DeskLoop* installed = nullptr;

}  // namespace

DeskLoop& deskLoop() {
    static MainRunLoop real;
    return installed != nullptr ? *installed : real;
}

void setDeskLoop(DeskLoop* loop) {
    installed = loop;
}

}  // namespace trel::desk
