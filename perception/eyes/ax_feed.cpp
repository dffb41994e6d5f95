#include "perception/eyes/ax_feed.h"

namespace trel::perception {

EyesAXFeed::EyesAXFeed(EyesEmitter& emitter, EyesShared& shared)
    : emitter_(emitter), shared_(shared) {}

void EyesAXFeed::start() {
    std::vector<std::function<void()>> early;
    std::shared_ptr<platform::Queue> thread;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (thread_) return;
        thread_ = platform::makeThreadQueue("trel-eyes.ax");
        thread = thread_;
        early.swap(early_);
    }
    thread->async([early = std::move(early)] {
        for (const auto& block : early) block();
    });
}

void EyesAXFeed::post(std::function<void()> block) {
    std::shared_ptr<platform::Queue> thread;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!thread_) {
            early_.push_back(std::move(block));
            return;
        }
        thread = thread_;
    }
    thread->async(std::move(block));
}

void EyesAXFeed::requestRefresh(bool full) {
    post([this, full] {
        wantRefresh = true;
        if (full) wantFull = true;
    });
}

void EyesAXFeed::setStream(uint32_t displayID, std::optional<Rect> bounds) {
    std::lock_guard<std::mutex> lock(lock_);
    displayID_ = displayID;
    streamBounds_ = bounds;
}

uint32_t EyesAXFeed::displayID() {
    std::lock_guard<std::mutex> lock(lock_);
    return displayID_;
}

std::optional<Rect> EyesAXFeed::streamBounds() {
    std::lock_guard<std::mutex> lock(lock_);
    return streamBounds_;
}

}  // namespace trel::perception
