#include "platform/sim/sim_events.h"

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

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

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<Events> makeSimEvents(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimEvents>(std::move(transport));
}

}  // namespace trel::platform::sim
