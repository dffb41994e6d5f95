#include "platform/sim/sim_displays.h"

#include <limits>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

json ask(Transport& transport, const json& request) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object()) return json::object();
    return std::move(*answer);
}

uint32_t u32(const json& answer) {
    auto v = intField(answer, "v");
    if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max()) return 0;
    return static_cast<uint32_t>(*v);
}

std::optional<AXRect> rectOf(const json& j) {
    auto value = decodeValue(j);
    if (!value || value->rect() == nullptr) return std::nullopt;
    return *value->rect();
}

class SimDisplays final : public Displays {
  public:
    explicit SimDisplays(Transport& transport) : transport_(transport) {}

    DisplayList getActiveDisplayList(uint32_t maxDisplays) override {
        return list("active", maxDisplays);
    }
    DisplayList getOnlineDisplayList(uint32_t maxDisplays) override {
        return list("online", maxDisplays);
    }
    uint32_t mainDisplayID() override { return u32(ask(transport_, {{"op", OP_CG_MAIN_DISPLAY}})); }

    AXRect displayBounds(uint32_t display) override {
        return rectOf(field(fact(display, "bounds"), "v")).value_or(AXRect{});
    }
    bool displayIsActive(uint32_t display) override {
        return boolField(fact(display, "active"), "v", false);
    }
    bool displayIsBuiltin(uint32_t display) override {
        return boolField(fact(display, "builtin"), "v", false);
    }
    uint32_t displayMirrorsDisplay(uint32_t display) override {
        return u32(fact(display, "mirrors"));
    }
    uint32_t displayVendorNumber(uint32_t display) override { return u32(fact(display, "vendor")); }
    uint32_t displayModelNumber(uint32_t display) override { return u32(fact(display, "model")); }
    uint32_t displaySerialNumber(uint32_t display) override { return u32(fact(display, "serial")); }
    uint32_t displayUnitNumber(uint32_t display) override { return u32(fact(display, "unit")); }
    std::optional<std::string> displayUUID(uint32_t display) override {
        const json answer = fact(display, "uuid");
        const json& v = field(answer, "v");
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    }

    std::optional<AXSize> displayModePixelSize(uint32_t display) override {
        const json answer = fact(display, "mode");
        const json& v = field(answer, "v");
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
            return std::nullopt;
        return AXSize{v[0].get<double>(), v[1].get<double>()};
    }

    std::vector<Screen> screens() override {
        json a = ask(transport_, {{"op", OP_NS_SCREENS}});
        std::vector<Screen> out;
        const json& list = field(a, "v");
        if (!list.is_array()) return out;
        for (const json& s : list) {
            auto frame = rectOf(field(s, "frame"));
            auto visible = rectOf(field(s, "visible"));
            if (!frame || !visible) continue;
            Screen screen;
            screen.frame = *frame;
            screen.visibleFrame = *visible;
            screen.localizedName = stringField(s, "name");
            screen.backingScaleFactor = numberField(s, "scale").value_or(0);
            if (auto d = decodeValue(field(s, "description")); d && d->dictionary())
                screen.deviceDescription = *d->dictionary();
            out.push_back(std::move(screen));
        }
        return out;
    }

  private:
    DisplayList list(std::string_view kind, uint32_t max) {
        json a = ask(transport_, {{"op", OP_CG_DISPLAY_LIST}, {"kind", kind}, {"max", max}});
        DisplayList out;
        auto err = intField(a, "err");
        if (!err) return out;  // no simulator: a Mac without displays
        out.error = static_cast<CGError>(*err);
        if (out.error != CGError::Success) return out;
        if (const json& ids = field(a, "ids"); ids.is_array()) {
            for (const json& id : ids) {
                if (id.is_number_unsigned() &&
                    id.get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
                    out.ids.push_back(id.get<uint32_t>());
            }
        }
        out.count = static_cast<uint32_t>(intField(a, "count").value_or(0));
        return out;
    }

    json fact(uint32_t display, std::string_view what) {
        return ask(transport_, {{"op", OP_CG_DISPLAY}, {"id", display}, {"what", what}});
    }

    Transport& transport_;
};

class SimSysctl final : public Sysctl {
  public:
    explicit SimSysctl(Transport& transport) : transport_(transport) {}
    std::optional<int32_t> int32ByName(std::string_view name) override {
        auto v = intField(ask(transport_, {{"op", OP_SYS_SYSCTL}, {"name", name}}), "v");
        if (!v || *v < std::numeric_limits<int32_t>::min() ||
            *v > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return static_cast<int32_t>(*v);
    }

  private:
    Transport& transport_;
};

}  // namespace

std::unique_ptr<Displays> makeSimDisplays(Transport& transport) {
    return std::make_unique<SimDisplays>(transport);
}

std::unique_ptr<Sysctl> makeSimSysctl(Transport& transport) {
    return std::make_unique<SimSysctl>(transport);
}

}  // namespace trel::platform::sim
