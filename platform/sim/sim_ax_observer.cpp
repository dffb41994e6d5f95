#include "platform/sim/sim_ax_observer.h"

#include <set>
#include <string>
#include <utility>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/sim_activity.h"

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

class SimAXObserver final : public AXObserver {
  public:
    SimAXObserver(std::weak_ptr<Transport> transport,
                  std::shared_ptr<const MessagingTimeouts> timeouts, pid_t pid,
                  std::shared_ptr<Registrations> registered)
        : transport_(std::move(transport)),
          timeouts_(std::move(timeouts)),
          pid_(pid),
          registered_(std::move(registered)) {}

    void watch(std::shared_ptr<ObserverToken> feed) { feed_ = std::move(feed); }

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
    std::shared_ptr<ObserverToken> feed_;
};

}  // namespace

AXError MessagingTimeouts::set(const AXElement& element, float seconds) {
    if (!element.valid() || !(seconds >= 0)) return AXError::IllegalArgument;
    std::lock_guard<std::mutex> lock(m_);
    if (element.isSystemWide()) {
        systemWide_ = seconds;
    } else if (seconds == 0) {
        perHandle_.erase(element.handle());
    } else {
        perHandle_[element.handle()] = seconds;
    }
    return AXError::Success;
}

double MessagingTimeouts::forElement(const AXElement& element) const {
    std::lock_guard<std::mutex> lock(m_);
    if (auto it = perHandle_.find(element.handle()); it != perHandle_.end()) return it->second;
    return systemWide_ > 0 ? systemWide_ : AX_DEFAULT_MESSAGING_TIMEOUT;
}

AXResult<std::shared_ptr<AXObserver>> createSimObserver(
    std::shared_ptr<Transport> transport, std::shared_ptr<const MessagingTimeouts> timeouts,
    pid_t pid, AXNotificationHandler handler) {
    if (pid < 1 || !handler) return {AXError::IllegalArgument, nullptr};
    if (!transport || !timeouts) return {AXError::CannotComplete, nullptr};
    auto registered = std::make_shared<Registrations>();
    auto observer =
        std::make_shared<SimAXObserver>(transport, std::move(timeouts), pid, registered);
    std::weak_ptr<Registrations> weak = registered;
    auto feed = simWatchFeed(std::move(transport), "ax",
                             [weak, pid, handler = std::move(handler)](const json& entry) {
                                 // Gone once the observer is dropped, even between two entries of
                                 // one batch.
                                 auto live = weak.lock();
                                 if (!live || intField(entry, "pid") != pid) return;
                                 auto element = decodeElement(field(entry, "e"));
                                 const std::string name = stringField(entry, "name");
                                 if (!element || element->pid() != pid || name.empty()) return;
                                 if (!live->covers(*element, name, pid)) return;
                                 live.reset();
                                 handler(*element, name);
                             });
    if (!feed) return {AXError::CannotComplete, nullptr};
    observer->watch(std::move(feed));
    return {AXError::Success, std::move(observer)};
}

}  // namespace trel::platform::sim
