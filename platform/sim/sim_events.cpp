#include "platform/sim/sim_events.h"

#include <unicode/unistr.h>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/sim_activity.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// What the event system answers about input it has never seen.
constexpr double NEVER_SECONDS = 1.0e9;

class SimEvents final : public Events {
  public:
    explicit SimEvents(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

    std::optional<Event> createEvent() override {
        // Without a simulator there is no window server, so no event can be created.
        auto answer = transport_->exchange({{"op", OP_EV_CREATE}});
        if (!answer || !answer->is_object()) return std::nullopt;
        const json& v = field(*answer, "v");
        const json& location = field(v, "location");
        if (!location.is_array() || location.size() != 2 || !location[0].is_number() ||
            !location[1].is_number())
            return std::nullopt;
        Event e;
        e.location = {location[0].get<double>(), location[1].get<double>()};
        return e;
    }

    double secondsSinceLastEventType(EventSourceState state, EventType type) override {
        auto answer = transport_->exchange({{"op", OP_EV_SINCE},
                                            {"state", static_cast<int32_t>(state)},
                                            {"type", static_cast<uint32_t>(type)}});
        if (!answer || !answer->is_object()) return NEVER_SECONDS;
        auto v = numberField(*answer, "v");
        return v ? *v : NEVER_SECONDS;
    }

    uint64_t flagsState(EventSourceState state) override {
        auto answer =
            transport_->exchange({{"op", OP_EV_FLAGS}, {"state", static_cast<int32_t>(state)}});
        if (!answer || !answer->is_object()) return 0;
        auto v = intField(*answer, "v");
        return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
    }

    uint32_t counterForEventType(EventSourceState state, EventType type) override {
        auto answer = transport_->exchange({{"op", OP_EV_COUNTER},
                                            {"state", static_cast<int32_t>(state)},
                                            {"type", static_cast<uint32_t>(type)}});
        if (!answer || !answer->is_object()) return 0;
        auto v = intField(*answer, "v");
        return v && *v > 0 ? static_cast<uint32_t>(*v) : 0;
    }

    bool secureEventInputEnabled() override {
        auto answer = transport_->exchange({{"op", OP_EV_SECURE}});
        return answer && answer->is_object() && boolField(*answer, "v", false);
    }

    std::shared_ptr<EventTap> createListenOnlyTap(uint64_t mask,
                                                  EventTapCallback callback) override {
        return simCreateListenOnlyTap(transport_, mask, std::move(callback));
    }

    void postToPid(pid_t pid, const Event& event) override {
        (void)transport_->exchange(
            {{"op", OP_EV_POST_TO_PID}, {"pid", pid}, {"event", encodeEvent(event)}});
    }

    void post(EventTapLocation tap, const Event& event) override {
        (void)transport_->exchange({{"op", OP_EV_POST},
                                    {"tap", static_cast<uint32_t>(tap)},
                                    {"event", encodeEvent(event)}});
    }

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

json encodeEvent(const Event& event) {
    std::string unicode;
    icu::UnicodeString(false, event.unicode.data(), static_cast<int32_t>(event.unicode.size()))
        .toUTF8String(unicode);
    json fields = json::object();
    for (const auto& [number, value] : event.fields) fields[std::to_string(number)] = value;
    return {{"type", static_cast<uint32_t>(event.type)},
            {"source", static_cast<int32_t>(event.source)},
            {"location", {event.location.x, event.location.y}},
            {"flags", event.flags},
            {"keyCode", event.keyCode},
            {"unicode", unicode},
            {"fields", fields}};
}

std::unique_ptr<Events> makeSimEvents(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimEvents>(std::move(transport));
}

}  // namespace trel::platform::sim
