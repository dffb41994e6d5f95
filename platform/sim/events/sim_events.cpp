#include "platform/sim/events/sim_events.h"

#include <cstdint>
#include <vector>

#include <unicode/unistr.h>

#include "platform/sim/activity/sim_activity.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// What the event system answers about input it has never seen.
constexpr double NEVER_SECONDS = 1.0e9;

class SimEventSource final : public EventSource {
  public:
    SimEventSource(std::shared_ptr<Transport> transport, EventSourceState state, uint64_t id,
                   std::vector<uint32_t> failing)
        : transport_(std::move(transport)), state_(state), id_(id), failing_(std::move(failing)) {}

    uint64_t id() const override { return id_; }

    void setUserData(int64_t data) override {
        userData_ = data;
        (void)transport_->exchange(
            {{"op", OP_EV_SOURCE_USER_DATA}, {"id", id_}, {"data", userData_}});
    }
    int64_t userData() const override { return userData_; }

    std::optional<Event> keyboardEvent(uint16_t keyCode, bool down) override {
        auto e = make(down ? EventType::KeyDown : EventType::KeyUp);
        if (e) e->keyCode = keyCode;
        return e;
    }

    std::optional<Event> mouseEvent(EventType type, AXPoint location, uint32_t button) override {
        auto e = make(type);
        if (!e) return e;
        e->location = location;
        e->fields[EVENT_FIELD_BUTTON_NUMBER] = button;
        return e;
    }

    std::optional<Event> scrollWheelEvent(ScrollUnit unit, uint32_t wheelCount, int32_t wheel1,
                                          int32_t wheel2, int32_t wheel3) override {
        auto e = make(EventType::ScrollWheel);
        if (!e) return e;
        const int32_t wheels[] = {wheel1, wheelCount >= 2 ? wheel2 : 0,
                                  wheelCount >= 3 ? wheel3 : 0};
        const bool pixels = unit == ScrollUnit::Pixel;
        e->fields[EVENT_FIELD_SCROLL_IS_CONTINUOUS] = pixels ? 1 : 0;
        const uint32_t first =
            pixels ? EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_1 : EVENT_FIELD_SCROLL_DELTA_AXIS_1;
        for (uint32_t i = 0; i < 3; ++i) e->fields[first + i] = wheels[i];
        return e;
    }

  private:
    std::optional<Event> make(EventType type) {
        for (uint32_t t : failing_)
            if (t == static_cast<uint32_t>(type)) return std::nullopt;
        Event e;
        e.type = type;
        e.source = state_;
        e.sourceId = id_;
        e.fields[EVENT_FIELD_SOURCE_USER_DATA] = userData_;
        return e;
    }

    std::shared_ptr<Transport> transport_;
    const EventSourceState state_;
    const uint64_t id_;
    const std::vector<uint32_t> failing_;
    int64_t userData_ = 0;
};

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

    std::unique_ptr<EventSource> createEventSource(EventSourceState state) override {
        auto answer = transport_->exchange(
            {{"op", OP_EV_SOURCE_CREATE}, {"state", static_cast<int32_t>(state)}});
        if (!answer || !answer->is_object()) return nullptr;
        const json& v = field(*answer, "v");
        auto id = intField(v, "id");
        if (!id || *id <= 0) return nullptr;
        std::vector<uint32_t> failing;
        if (const json& types = field(v, "failing"); types.is_array())
            for (const json& t : types)
                if (t.is_number_integer() && t.get<int64_t>() >= 0 &&
                    t.get<int64_t>() <= UINT32_MAX)
                    failing.push_back(static_cast<uint32_t>(t.get<int64_t>()));
        return std::make_unique<SimEventSource>(transport_, state, static_cast<uint64_t>(*id),
                                                std::move(failing));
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
    json out = {{"type", static_cast<uint32_t>(event.type)},
                {"source", static_cast<int32_t>(event.source)},
                {"location", {event.location.x, event.location.y}},
                {"flags", event.flags},
                {"keyCode", event.keyCode},
                {"unicode", unicode},
                {"fields", fields}};
    if (event.sourceId != 0) out["sourceId"] = event.sourceId;
    return out;
}

std::unique_ptr<Events> makeSimEvents(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimEvents>(std::move(transport));
}

}  // namespace trel::platform::sim
