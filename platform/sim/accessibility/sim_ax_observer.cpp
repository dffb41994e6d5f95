#include "platform/sim/accessibility/sim_ax_observer.h"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/ax_runloop_source.h"
#include "platform/sim/activity/sim_activity.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// What an observer registered. Delivery reads it on the main run loop while registrations may
// come from any thread.
struct Registrations {
    std::mutex m;
    std::set<std::pair<AXElement, std::string>> pairs;

    bool covers(const AXElement& element, const std::string& name, pid_t pid) {
        std::lock_guard<std::mutex> lock(m);
        return pairs.count({element, name}) > 0 ||
               pairs.count({AXElement::application(pid), name}) > 0;
    }
};

class SimAXObserver final : public AXObserver, public AXObserverRunLoopSource {
  public:
    SimAXObserver(std::weak_ptr<Transport> transport,
                  std::shared_ptr<const MessagingTimeouts> timeouts, pid_t pid,
                  std::shared_ptr<Registrations> registered)
        : transport_(std::move(transport)),
          timeouts_(std::move(timeouts)),
          pid_(pid),
          registered_(std::move(registered)) {}

    // What reads the feed for this observer, and the last entry it has seen.
    struct Delivery {
        std::function<void(const json&)> deliver;
        std::atomic<uint64_t> seen{0};
    };

    void watch(std::shared_ptr<ObserverToken> feed, std::shared_ptr<Delivery> delivery) {
        std::lock_guard<std::mutex> lock(feedLock_);
        feed_ = std::move(feed);
        delivery_ = std::move(delivery);
    }

    void addRunLoopSource(std::shared_ptr<Queue> runLoop) override {
        auto transport = transport_.lock();
        std::lock_guard<std::mutex> lock(feedLock_);
        if (!runLoop || !transport || !delivery_) return;
        // Picks up after the last entry the old source handed over, so nothing is heard twice.
        feed_.reset();
        feed_ = simWatchFeedOn(std::move(transport), "ax", delivery_->deliver, std::move(runLoop),
                               delivery_->seen.load());
    }

    void removeRunLoopSource() override {
        std::lock_guard<std::mutex> lock(feedLock_);
        feed_.reset();
    }

    AXError addNotification(const AXElement& element, const std::string& name) override {
        AXError err = exchange(element, name, true);
        if (err != AXError::Success) return err;
        std::lock_guard<std::mutex> lock(registered_->m);
        return registered_->pairs.insert({element, name}).second
                   ? AXError::Success
                   : AXError::NotificationAlreadyRegistered;
    }

    AXError removeNotification(const AXElement& element, const std::string& name) override {
        AXError err = exchange(element, name, false);
        bool was = false;
        {
            // Forgotten whatever the application answers: a dead element notifies no more.
            std::lock_guard<std::mutex> lock(registered_->m);
            was = registered_->pairs.erase({element, name}) > 0;
        }
        if (err != AXError::Success) return err;
        return was ? AXError::Success : AXError::NotificationNotRegistered;
    }

  private:
    AXError exchange(const AXElement& element, const std::string& name, bool add) {
        // An observer serves the elements of its own process only.
        if (!element.valid() || element.pid() != pid_ || name.empty())
            return AXError::IllegalArgument;
        auto transport = transport_.lock();
        if (!transport) return AXError::CannotComplete;
        auto answer = transport->exchange({{"op", OP_AX_OBSERVE},
                                           {"e", encodeElement(element)},
                                           {"t", timeouts_->forElement(element)},
                                           {"name", name},
                                           {"add", add}});
        if (!answer || !answer->is_object()) return AXError::CannotComplete;
        auto err = intField(*answer, "err");
        if (!err) return AXError::Failure;
        return static_cast<AXError>(*err);
    }

    std::weak_ptr<Transport> transport_;
    std::shared_ptr<const MessagingTimeouts> timeouts_;
    pid_t pid_;
    std::shared_ptr<Registrations> registered_;
    std::mutex feedLock_;
    std::shared_ptr<ObserverToken> feed_;
    std::shared_ptr<Delivery> delivery_;
};

// Whether the platform lets an observer of `pid` be made: an exchange the simulator may refuse.
AXError creation(Transport& transport, pid_t pid) {
    auto answer = transport.exchange({{"op", OP_AX_OBSERVE},
                                      {"e", encodeElement(AXElement::application(pid))},
                                      {"create", true}});
    if (!answer || !answer->is_object()) return AXError::CannotComplete;
    auto err = intField(*answer, "err");
    return err ? static_cast<AXError>(*err) : AXError::Failure;
}

}  // namespace

AXError MessagingTimeouts::set(const AXElement& element, float seconds) {
    if (!element.valid() || !(seconds >= 0)) return AXError::IllegalArgument;
    if (element.isSystemWide()) {
        systemWide_.store(seconds, std::memory_order_relaxed);
        return AXError::Success;
    }
    std::lock_guard<std::mutex> lock(m_);
    if (seconds == 0) {
        perHandle_.erase(element.handle());
    } else {
        perHandle_[element.handle()] = seconds;
    }
    return AXError::Success;
}

double MessagingTimeouts::forElement(const AXElement& element) const {
    if (!element.isSystemWide()) {
        std::lock_guard<std::mutex> lock(m_);
        if (auto it = perHandle_.find(element.handle()); it != perHandle_.end()) return it->second;
    }
    const float systemWide = systemWide_.load(std::memory_order_relaxed);
    return systemWide > 0 ? systemWide : AX_DEFAULT_MESSAGING_TIMEOUT;
}

AXResult<std::shared_ptr<AXObserver>> createSimObserver(
    std::shared_ptr<Transport> transport, std::shared_ptr<const MessagingTimeouts> timeouts,
    pid_t pid, AXNotificationHandler handler) {
    if (pid < 1 || !handler) return {AXError::IllegalArgument, nullptr};
    if (!transport || !timeouts) return {AXError::CannotComplete, nullptr};
    if (AXError refused = creation(*transport, pid); refused != AXError::Success)
        return {refused, nullptr};
    auto registered = std::make_shared<Registrations>();
    auto observer =
        std::make_shared<SimAXObserver>(transport, std::move(timeouts), pid, registered);
    std::weak_ptr<Registrations> weak = registered;
    auto delivery = std::make_shared<SimAXObserver::Delivery>();
    std::weak_ptr<SimAXObserver::Delivery> weakDelivery = delivery;
    delivery->deliver = [weak, weakDelivery, pid, handler = std::move(handler)](const json& entry) {
        if (auto d = weakDelivery.lock())
            if (auto seq = intField(entry, "seq"); seq && *seq > 0)
                d->seen.store(static_cast<uint64_t>(*seq));
        // Gone once the observer is dropped, even between two entries of one batch.
        auto live = weak.lock();
        if (!live || intField(entry, "pid") != pid) return;
        auto element = decodeElement(field(entry, "e"));
        const std::string name = stringField(entry, "name");
        if (!element || element->pid() != pid || name.empty()) return;
        if (!live->covers(*element, name, pid)) return;
        live.reset();
        handler(*element, name);
    };
    auto last = simFeedLast(*transport);
    if (!last) return {AXError::CannotComplete, nullptr};
    delivery->seen.store(*last);
    auto feed = simWatchFeed(std::move(transport), "ax", delivery->deliver);
    if (!feed) return {AXError::CannotComplete, nullptr};
    observer->watch(std::move(feed), std::move(delivery));
    return {AXError::Success, std::move(observer)};
}

}  // namespace trel::platform::sim
