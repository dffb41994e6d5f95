#include "platform/sim/registry/sim_registry.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/runloop.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/protocol_devices.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// How often a scheduled device asks for its reports: the woken sensor reports at about 1 kHz.
constexpr double REPORT_POLL_S = 0.005;

json ask(Transport& transport, const json& request) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object()) return json::object();
    return std::move(*answer);
}

int32_t errOf(const json& answer) {
    return static_cast<int32_t>(intField(answer, "err").value_or(IO_RETURN_ERROR));
}

struct DeviceState {
    std::shared_ptr<Transport> transport;
    int64_t id = 0;
    std::mutex m;
    size_t bufferLength = 0;
    HIDReportCallback callback;

    void poll() {
        json a = ask(*transport, {{"op", OP_HID_REPORTS}, {"device", id}});
        const json& reports = field(a, "reports");
        if (!reports.is_array() || reports.empty()) return;
        std::vector<std::string> all;
        for (const json& r : reports)
            if (auto bytes = base64Decode(r.is_string() ? r.get<std::string>() : std::string()))
                all.push_back(std::move(*bytes));
        HIDReportCallback cb;
        size_t length;
        {
            std::lock_guard<std::mutex> lock(m);
            cb = callback;
            length = bufferLength;
        }
        if (!cb) return;
        RunLoop::main().perform([cb, length, all = std::move(all)] {
            for (const auto& bytes : all) {
                // The report lands in the caller's buffer: longer ones are cut to its size.
                const size_t n = std::min(bytes.size(), length);
                cb(reinterpret_cast<const uint8_t*>(bytes.data()), n);
            }
        });
    }
};

class SimHIDDevice final : public HIDDevice {
  public:
    SimHIDDevice(std::shared_ptr<Transport> transport, int64_t id)
        : state_(std::make_shared<DeviceState>()) {
        state_->transport = std::move(transport);
        state_->id = id;
    }
    ~SimHIDDevice() override {
        if (poll_) poll_->cancel();
        if (thread_) thread_->sync([] {});
    }

    int32_t open() override {
        return errOf(ask(*state_->transport, {{"op", OP_HID_OPEN}, {"device", state_->id}}));
    }
    void registerInputReportCallback(size_t bufferLength, HIDReportCallback callback) override {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->bufferLength = bufferLength;
        state_->callback = std::move(callback);
    }
    void scheduleWithMainRunLoop() override {
        if (poll_) return;
        thread_ = makeThreadQueue("trel.sim.hid");
        std::weak_ptr<DeviceState> weak = state_;
        poll_ = TimerSource::create(*thread_, REPORT_POLL_S, REPORT_POLL_S, [weak] {
            if (auto s = weak.lock()) s->poll();
        });
    }

  private:
    std::shared_ptr<DeviceState> state_;
    std::shared_ptr<Queue> thread_;
    std::shared_ptr<TimerSource> poll_;
};

class SimRegistry final : public Registry {
  public:
    explicit SimRegistry(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

    std::optional<std::vector<uint32_t>> matchingServices(uint32_t port,
                                                          std::string_view className) override {
        json a = ask(*transport_, {{"op", OP_IO_MATCHING}, {"port", port}, {"class", className}});
        if (errOf(a) != IO_RETURN_SUCCESS) return std::nullopt;
        std::vector<uint32_t> out;
        if (const json& ss = field(a, "services"); ss.is_array())
            for (const json& s : ss)
                if (s.is_number_unsigned() && s.get<uint64_t>() <= UINT32_MAX)
                    out.push_back(s.get<uint32_t>());
        return out;
    }
    std::optional<RegistryValue> property(uint32_t entry, std::string_view key) override {
        json a = ask(*transport_, {{"op", OP_IO_PROPERTY}, {"entry", entry}, {"key", key}});
        if (!a.contains("v")) return std::nullopt;
        const json& v = a["v"];
        RegistryValue out;
        if (v.is_number()) {
            out.kind = RegistryValue::Kind::Number;
            out.number = v.get<double>();
            out.integral = v.is_number_integer() ||
                           (std::isfinite(out.number) && std::floor(out.number) == out.number);
        } else if (v.is_string()) {
            out.kind = RegistryValue::Kind::Text;
            out.text = v.get<std::string>();
        }
        return out;
    }
    int32_t setInt32Property(uint32_t entry, std::string_view key, int32_t value) override {
        return errOf(
            ask(*transport_,
                {{"op", OP_IO_SET_INT32}, {"entry", entry}, {"key", key}, {"value", value}}));
    }
    void release(uint32_t entry) override {
        (void)ask(*transport_, {{"op", OP_IO_RELEASE}, {"entry", entry}});
    }
    std::shared_ptr<HIDDevice> createHIDDevice(uint32_t service) override {
        auto id = intField(ask(*transport_, {{"op", OP_HID_CREATE}, {"entry", service}}), "device");
        if (!id) return nullptr;
        return std::make_shared<SimHIDDevice>(transport_, *id);
    }

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<Registry> makeSimRegistry(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimRegistry>(std::move(transport));
}

}  // namespace trel::platform::sim
