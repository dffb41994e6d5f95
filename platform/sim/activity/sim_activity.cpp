#include "platform/sim/activity/sim_activity.h"

#include <cerrno>
#include <charconv>

#include "platform/runloop.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// How often the activity feed is read while someone observes. Short enough that an announced
// raise is heard well before an observer judges the activation that follows it.
constexpr double FEED_POLL_S = 0.02;

std::optional<uint64_t> feedLast(Transport& transport) {
    auto answer = transport.exchange({{"op", OP_FEED_POLL}, {"since", 0}, {"only", "last"}});
    if (!answer || !answer->is_object()) return std::nullopt;
    auto last = intField(*answer, "last");
    if (!last || *last < 0) return std::nullopt;
    return static_cast<uint64_t>(*last);
}

// Reads the feed from the sequence number current at creation (or from `since`) and hands each
// entry of `kind` to `deliver`, on the main run loop or on `queue`. The timer stops when the
// poller is dropped.
class FeedPoller final : public ObserverToken {
  public:
    FeedPoller(std::shared_ptr<Transport> transport, std::string kind,
               std::function<void(const json&)> deliver, std::shared_ptr<Queue> queue = nullptr,
               std::optional<uint64_t> since = {})
        : state_(std::make_shared<State>()), queue_(std::move(queue)) {
        state_->kind = std::move(kind);
        state_->deliver = std::move(deliver);
        state_->last = since ? *since : feedLast(*transport).value_or(0);
        std::weak_ptr<Transport> weakTransport = transport;
        std::weak_ptr<State> weakState = state_;
        timer_ = TimerSource::create(queue_ ? *queue_ : RunLoop::main().queue(), FEED_POLL_S,
                                     FEED_POLL_S, [weakTransport, weakState] {
                                         auto t = weakTransport.lock();
                                         auto s = weakState.lock();
                                         if (t && s) poll(*t, *s);
                                     });
    }
    ~FeedPoller() override {
        if (timer_) timer_->cancel();
    }

  private:
    struct State {
        std::string kind;
        std::function<void(const json&)> deliver;
        uint64_t last = 0;
    };

    static void poll(Transport& transport, State& s) {
        auto answer = transport.exchange({{"op", OP_FEED_POLL}, {"since", s.last}});
        if (!answer || !answer->is_object()) return;
        const json& events = field(*answer, "events");
        if (!events.is_array()) return;
        for (const auto& e : events) {
            auto seq = intField(e, "seq");
            if (!seq || static_cast<uint64_t>(*seq) <= s.last) continue;
            s.last = static_cast<uint64_t>(*seq);
            if (stringField(e, "kind") == s.kind) s.deliver(e);
        }
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<TimerSource> timer_;
};

class SimNotifications final : public DistributedNotificationCenter {
  public:
    explicit SimNotifications(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    void post(std::string_view name, const std::optional<std::string>& object,
              bool deliverImmediately) override {
        (void)transport_->exchange({{"op", OP_NC_POST},
                                    {"name", name},
                                    {"object", object ? json(*object) : json()},
                                    {"immediate", deliverImmediately}});
    }

    std::shared_ptr<ObserverToken> observe(
        std::string name,
        std::function<void(const std::optional<std::string>& object)> handler) override {
        return std::make_shared<FeedPoller>(
            transport_, "notification",
            [name = std::move(name), handler = std::move(handler)](const json& e) {
                if (stringField(e, "name") != name) return;
                const json& object = field(e, "object");
                handler(object.is_string() ? std::optional<std::string>(object.get<std::string>())
                                           : std::nullopt);
            });
    }

  private:
    std::shared_ptr<Transport> transport_;
};

class SimEventTap final : public EventTap {
  public:
    SimEventTap(std::shared_ptr<Transport> transport, uint64_t mask, EventTapCallback callback)
        : enabled_(std::make_shared<bool>(false)) {
        std::weak_ptr<bool> enabled = enabled_;
        poller_ = std::make_shared<FeedPoller>(
            std::move(transport), "input",
            [enabled, mask, callback = std::move(callback)](const json& e) {
                auto on = enabled.lock();
                if (!on || !*on) return;
                auto type = intField(e, "type");
                if (type && (*type == static_cast<int64_t>(EventType::TapDisabledByTimeout) ||
                             *type == static_cast<int64_t>(EventType::TapDisabledByUserInput))) {
                    // The system switched the tap off; only the callback can switch it on again.
                    // A silent switch-off tells nobody: only asking the tap shows it.
                    *on = false;
                    if (boolField(e, "silent", false)) return;
                    Event notice;
                    notice.type = static_cast<EventType>(*type);
                    callback(notice.type, notice);
                    return;
                }
                if (!type || *type < 0 || *type > 63) return;
                if ((mask & (1ull << *type)) == 0) return;
                Event event;
                event.type = static_cast<EventType>(*type);
                event.source = EventSourceState::HIDSystem;
                event.keyCode = static_cast<uint16_t>(intField(e, "keyCode").value_or(0));
                event.flags = static_cast<uint64_t>(intField(e, "flags").value_or(0));
                event.fields = decodeEventFields(field(e, "fields"));
                const json& location = field(e, "location");
                if (location.is_array() && location.size() == 2 && location[0].is_number() &&
                    location[1].is_number())
                    event.location = {location[0].get<double>(), location[1].get<double>()};
                callback(event.type, event);
            });
    }
    void enable(bool on) override { *enabled_ = on; }
    bool enabled() override { return *enabled_; }

  private:
    std::shared_ptr<bool> enabled_;
    std::shared_ptr<FeedPoller> poller_;
};

void deliverOpen(Transport& transport, const json& request,
                 const Workspace::OpenCompletion& completion) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object())
        return completion(std::nullopt, std::string("no workspace answers"));
    auto pid = intField(*answer, "pid");
    if (!pid || *pid <= 0)
        return completion(std::nullopt,
                          stringField(*answer, "error", "the application did not open"));
    RunningApplication app;
    app.pid = static_cast<pid_t>(*pid);
    completion(app, std::nullopt);
}

}  // namespace

std::map<uint32_t, int64_t> decodeEventFields(const json& fields) {
    std::map<uint32_t, int64_t> out;
    if (!fields.is_object()) return out;
    for (const auto& [key, value] : fields.items()) {
        if (out.size() >= TAPPED_EVENT_FIELDS_MAX) break;
        uint32_t number = 0;
        const char* end = key.data() + key.size();
        auto [at, ec] = std::from_chars(key.data(), end, number);
        auto v = intField(fields, key);
        if (key.empty() || ec != std::errc() || at != end || !v) continue;
        out[number] = *v;
    }
    return out;
}

std::unique_ptr<DistributedNotificationCenter> makeSimNotifications(
    std::shared_ptr<Transport> transport) {
    return std::make_unique<SimNotifications>(std::move(transport));
}

bool simActivate(Transport& transport, pid_t pid, uint32_t options) {
    auto answer = transport.exchange({{"op", OP_WS_ACTIVATE}, {"pid", pid}, {"options", options}});
    return answer && answer->is_object() && boolField(*answer, "v", false);
}

void simOpenApplication(std::shared_ptr<Transport> transport, const std::string& bundlePath,
                        bool activates, Workspace::OpenCompletion completion) {
    globalQueue(QoS::UserInitiated)
        .async([transport = std::move(transport), bundlePath, activates,
                completion = std::move(completion)] {
            deliverOpen(*transport,
                        {{"op", OP_WS_OPEN}, {"path", bundlePath}, {"activates", activates}},
                        completion);
        });
}

void simOpenConfigured(std::shared_ptr<Transport> transport, const std::string& bundlePath,
                       const Workspace::OpenConfiguration& configuration,
                       Workspace::OpenCompletion completion) {
    simOpenFiles(std::move(transport), {}, bundlePath, configuration, std::move(completion));
}

void simOpenFiles(std::shared_ptr<Transport> transport, const std::vector<std::string>& paths,
                  const std::string& bundlePath, const Workspace::OpenConfiguration& configuration,
                  Workspace::OpenCompletion completion) {
    json request = {{"op", OP_WS_OPEN},
                    {"path", bundlePath},
                    {"activates", configuration.activates},
                    {"hides", configuration.hides},
                    {"addsToRecentItems", configuration.addsToRecentItems}};
    // Given only when used, so an open without them reads as it always did.
    if (configuration.createsNewInstance) request["createsNewInstance"] = true;
    if (!configuration.arguments.empty()) request["arguments"] = configuration.arguments;
    if (!paths.empty()) request["urls"] = paths;
    globalQueue(QoS::UserInitiated)
        .async(
            [transport = std::move(transport), request = std::move(request),
             completion = std::move(completion)] { deliverOpen(*transport, request, completion); });
}

std::shared_ptr<ObserverToken> simObserveActivations(std::shared_ptr<Transport> transport,
                                                     std::function<void(pid_t pid)> handler) {
    return std::make_shared<FeedPoller>(std::move(transport), "activate",
                                        [handler = std::move(handler)](const json& e) {
                                            auto pid = intField(e, "pid");
                                            if (pid && *pid > 0) handler(static_cast<pid_t>(*pid));
                                        });
}

std::shared_ptr<ObserverToken> simWatchFeed(std::shared_ptr<Transport> transport, std::string kind,
                                            std::function<void(const json&)> deliver) {
    if (!transport || !feedLast(*transport)) return nullptr;
    return std::make_shared<FeedPoller>(std::move(transport), std::move(kind), std::move(deliver));
}

std::shared_ptr<ObserverToken> simWatchFeedOn(std::shared_ptr<Transport> transport,
                                              std::string kind,
                                              std::function<void(const json&)> deliver,
                                              std::shared_ptr<Queue> queue, uint64_t since) {
    if (!transport || !queue) return nullptr;
    return std::make_shared<FeedPoller>(std::move(transport), std::move(kind), std::move(deliver),
                                        std::move(queue), since);
}

std::optional<uint64_t> simFeedLast(Transport& transport) {
    return feedLast(transport);
}

ProcessProbe simProbeProcess(Transport& transport, pid_t pid) {
    auto answer = transport.exchange({{"op", OP_WS_PROBE}, {"pid", pid}});
    if (!answer || !answer->is_object()) return ProcessProbe::NoSuchProcess;
    auto err = intField(*answer, "v");
    if (!err) return ProcessProbe::OtherFailure;
    if (*err == 0) return ProcessProbe::Exists;
    return *err == ESRCH ? ProcessProbe::NoSuchProcess : ProcessProbe::OtherFailure;
}

std::shared_ptr<EventTap> simCreateListenOnlyTap(std::shared_ptr<Transport> transport,
                                                 uint64_t mask, EventTapCallback callback) {
    auto answer = transport->exchange({{"op", OP_EV_TAP}});
    if (!answer || !answer->is_object() || !boolField(*answer, "v", false)) return nullptr;
    return std::make_shared<SimEventTap>(std::move(transport), mask, std::move(callback));
}

}  // namespace trel::platform::sim
