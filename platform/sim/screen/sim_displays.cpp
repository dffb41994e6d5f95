#include "platform/sim/screen/sim_displays.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/sim/activity/sim_activity.h"
#include "platform/sim/capture/sim_screen_capture.h"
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

// The registered reconfiguration callbacks; a notice is delivered under the lock, so removal
// waits for a delivery in progress.
struct ReconfigurationRegistry {
    std::mutex m;
    std::vector<std::pair<DisplayReconfigurationCallback, void*>> callbacks;
    std::shared_ptr<ObserverToken> feed;
};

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
    bool displayIsAsleep(uint32_t display) override {
        return boolField(fact(display, "asleep"), "v", false);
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

    std::optional<BitmapImage> displayCreateImage(uint32_t display) override {
        const json answer = ask(transport_, {{"op", OP_CG_DISPLAY_IMAGE}, {"id", display}});
        return decodeBitmap(field(answer, "image"));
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

class SimDisplayArrangement final : public DisplayArrangement {
  public:
    explicit SimDisplayArrangement(std::shared_ptr<Transport> transport)
        : owned_(std::move(transport)),
          transport_(*owned_),
          registry_(std::make_shared<ReconfigurationRegistry>()) {}
    ~SimDisplayArrangement() override {
        std::lock_guard lock(registry_->m);
        registry_->callbacks.clear();
        registry_->feed.reset();
    }

    CGError beginConfiguration(DisplayConfigRef& config) override {
        config = 0;
        json a = ask(transport_, {{"op", OP_CG_CONFIG}, {"step", "begin"}});
        const CGError err = errorOf(a);
        if (err == CGError::Success) config = intField(a, "c").value_or(0);
        return err;
    }
    CGError configureDisplayOrigin(DisplayConfigRef config, uint32_t display, int32_t x,
                                   int32_t y) override {
        return errorOf(ask(transport_, {{"op", OP_CG_CONFIG},
                                        {"step", "origin"},
                                        {"c", config},
                                        {"id", display},
                                        {"x", x},
                                        {"y", y}}));
    }
    CGError completeConfiguration(DisplayConfigRef config, ConfigureOption option) override {
        return errorOf(ask(transport_, {{"op", OP_CG_CONFIG},
                                        {"step", "complete"},
                                        {"c", config},
                                        {"option", static_cast<uint32_t>(option)}}));
    }
    CGError cancelConfiguration(DisplayConfigRef config) override {
        return errorOf(ask(transport_, {{"op", OP_CG_CONFIG}, {"step", "cancel"}, {"c", config}}));
    }

    CGError registerReconfigurationCallback(DisplayReconfigurationCallback callback,
                                            void* context) override {
        if (callback == nullptr) return CGError::IllegalArgument;
        std::lock_guard lock(registry_->m);
        if (!registry_->feed) {
            std::weak_ptr<ReconfigurationRegistry> weak = registry_;
            registry_->feed = simWatchFeed(
                owned_, std::string(FEED_DISPLAY_RECONFIGURED), [weak](const json& entry) {
                    const auto id = intField(entry, "id");
                    const auto flags = intField(entry, "flags");
                    if (!id || !flags) return;
                    globalQueue(QoS::Default)
                        .async([weak, id = static_cast<uint32_t>(*id),
                                flags = static_cast<uint32_t>(*flags)] {
                            auto registry = weak.lock();
                            if (!registry) return;
                            std::lock_guard lock(registry->m);
                            for (const auto& [cb, context] : registry->callbacks)
                                cb(id, flags, context);
                        });
                });
            if (!registry_->feed) return CGError::Failure;
        }
        registry_->callbacks.emplace_back(callback, context);
        return CGError::Success;
    }
    CGError removeReconfigurationCallback(DisplayReconfigurationCallback callback,
                                          void* context) override {
        std::lock_guard lock(registry_->m);
        auto& list = registry_->callbacks;
        auto it = std::find(list.begin(), list.end(), std::make_pair(callback, context));
        if (it == list.end()) return CGError::IllegalArgument;
        list.erase(it);
        return CGError::Success;
    }

    CGError warpMouseCursorPosition(AXPoint point) override {
        return errorOf(ask(transport_, {{"op", OP_CG_WARP}, {"x", point.x}, {"y", point.y}}));
    }
    CGError associateMouseAndMouseCursorPosition(bool connected) override {
        return errorOf(ask(transport_, {{"op", OP_CG_ASSOCIATE}, {"v", connected}}));
    }

  private:
    // No simulator, or an answer without a code: the call failed.
    static CGError errorOf(const json& answer) {
        auto err = intField(answer, "err");
        if (!err) return CGError::Failure;
        return static_cast<CGError>(*err);
    }

    std::shared_ptr<Transport> owned_;
    Transport& transport_;
    std::shared_ptr<ReconfigurationRegistry> registry_;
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

// The display object: a handle in the simulator. Termination reaches it on the activity feed
// (read on the main run loop) and is handed to the descriptor's queue, where the platform calls
// the handler.
class SimVirtualDisplay final : public VirtualDisplay {
  public:
    SimVirtualDisplay(std::shared_ptr<Transport> transport, int64_t handle,
                      const VirtualDisplayDescriptor& descriptor)
        : transport_(std::move(transport)), handle_(handle) {
        auto queue = descriptor.queue;
        auto handler = descriptor.terminationHandler;
        feed_ = simWatchFeed(transport_, std::string(FEED_VIRTUAL_DISPLAY_TERMINATED),
                             [queue, handler, handle](const json& entry) {
                                 if (intField(entry, "h") != handle || !handler) return;
                                 if (queue)
                                     queue->async(handler);
                                 else
                                     globalQueue(QoS::Default).async(handler);
                             });
    }
    ~SimVirtualDisplay() override {
        feed_.reset();
        transport_->exchange({{"op", OP_VD_RELEASE}, {"h", handle_}});
    }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        json modes = json::array();
        for (const VirtualDisplayMode& m : settings.modes)
            modes.push_back(
                {{"width", m.width}, {"height", m.height}, {"refreshRate", m.refreshRate}});
        json a =
            ask(*transport_,
                {{"op", OP_VD_APPLY}, {"h", handle_}, {"modes", modes}, {"hiDPI", settings.hiDPI}});
        return boolField(a, "v", false);
    }

    AXValue displayID() override {
        json a = ask(*transport_, {{"op", OP_VD_ID}, {"h", handle_}});
        if (!a.contains("v")) return AXValue();
        return decodeValue(a["v"]).valueOr(AXValue());
    }

  private:
    std::shared_ptr<Transport> transport_;
    const int64_t handle_;
    std::shared_ptr<ObserverToken> feed_;
};

class SimVirtualDisplays final : public VirtualDisplays {
  public:
    explicit SimVirtualDisplays(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    bool classExists(std::string_view name) override {
        return boolField(ask(*transport_, {{"op", OP_VD_CLASS}, {"name", name}}), "v", false);
    }
    bool classIsNSObject(std::string_view name) override {
        return boolField(ask(*transport_, {{"op", OP_VD_CLASS}, {"name", name}}), "nsobject",
                         false);
    }

    std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& d) override {
        json a =
            ask(*transport_,
                {{"op", OP_VD_CREATE},
                 {"queue", d.queueLabel},
                 {"name", d.name},
                 {"maxPixelsWide", d.maxPixelsWide},
                 {"maxPixelsHigh", d.maxPixelsHigh},
                 {"sizeInMillimeters", {d.sizeInMillimeters.width, d.sizeInMillimeters.height}},
                 {"vendorID", d.vendorID},
                 {"productID", d.productID},
                 {"serialNum", d.serialNum},
                 {"terminationHandler", static_cast<bool>(d.terminationHandler)}});
        auto handle = intField(a, "h");
        if (!handle) return nullptr;
        return std::make_unique<SimVirtualDisplay>(transport_, *handle, d);
    }

    std::optional<VirtualDisplayMode> makeMode(uint32_t width, uint32_t height,
                                               double refreshRate) override {
        json a = ask(*transport_, {{"op", OP_VD_MODE},
                                   {"width", width},
                                   {"height", height},
                                   {"refreshRate", refreshRate}});
        if (!boolField(a, "v", false)) return std::nullopt;
        return VirtualDisplayMode{width, height, refreshRate};
    }

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<VirtualDisplays> makeSimVirtualDisplays(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimVirtualDisplays>(std::move(transport));
}

std::unique_ptr<Displays> makeSimDisplays(Transport& transport) {
    return std::make_unique<SimDisplays>(transport);
}

std::unique_ptr<DisplayArrangement> makeSimDisplayArrangement(
    std::shared_ptr<Transport> transport) {
    return std::make_unique<SimDisplayArrangement>(std::move(transport));
}

std::unique_ptr<Sysctl> makeSimSysctl(Transport& transport) {
    return std::make_unique<SimSysctl>(transport);
}

}  // namespace trel::platform::sim
