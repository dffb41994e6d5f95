#include "platform/sim/pasteboard/sim_pasteboard.h"

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

class SimPasteboard final : public Pasteboard {
  public:
    explicit SimPasteboard(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    int64_t changeCount() override { return intField(state(), "changeCount").value_or(0); }

    std::vector<std::string> types() override {
        std::vector<std::string> out;
        const json answer = state();
        const json& types = field(answer, "types");
        if (!types.is_array()) return out;
        for (const auto& t : types)
            if (t.is_string()) out.push_back(t.get<std::string>());
        return out;
    }

    int64_t itemCount() override { return intField(state(), "items").value_or(0); }

    std::optional<std::string> string() override {
        auto answer = transport_->exchange({{"op", OP_PB_STRING}});
        if (!answer || !answer->is_object()) return std::nullopt;
        const json& v = field(*answer, "v");
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    }

  private:
    json state() {
        auto answer = transport_->exchange({{"op", OP_PB_STATE}});
        if (!answer || !answer->is_object()) return json::object();
        const json& v = field(*answer, "v");
        return v.is_object() ? v : json::object();
    }

    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<Pasteboard> makeSimPasteboard(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimPasteboard>(std::move(transport));
}

}  // namespace trel::platform::sim
