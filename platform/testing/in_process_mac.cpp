#include "platform/testing/in_process_mac.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <shared_mutex>
#include <sstream>

#include "platform/app_lifecycle.h"
#include "platform/sim/sim_services.h"

namespace trel::platform::testing {
namespace {

class ManualTimebase final : public trel::sim::Timebase {
  public:
    explicit ManualTimebase(ManualClock& clock) : clock_(clock) {}
    double now() override { return clock_.now(); }
    // The caller's time passes without waiting.
    void sleep(double seconds) override { clock_.advance(seconds); }

  private:
    ManualClock& clock_;
};

class InProcessTransport final : public sim::Transport {
  public:
    InProcessTransport(trel::sim::Simulator& sim, std::shared_ptr<std::atomic<uint64_t>> count)
        : sim_(&sim), count_(std::move(count)) {}
    std::optional<nlohmann::json> exchange(const nlohmann::json& request) override {
        std::shared_lock lock(m_);
        if (sim_ == nullptr) return std::nullopt;
        ++*count_;
        return sim_->handle(request, trel::sim::Peer{::getpid()});
    }
    // The compact form too, so that tests in-process read values as trel-ax does over the socket.
    bool speaksCompact() const override { return true; }
    std::optional<std::string> exchangeCompact(std::string_view request, double) override {
        std::shared_lock lock(m_);
        if (sim_ == nullptr) return std::nullopt;
        ++*count_;
        return sim_->handleCompact(request, trel::sim::Peer{::getpid()});
    }
    // The simulator is going: exchanges in flight end first, later ones (a platform queue's job
    // that outlived the test) find nothing there, as a client does whose simulator quit.
    void close() {
        std::unique_lock lock(m_);
        sim_ = nullptr;
    }

  private:
    std::shared_mutex m_;
    trel::sim::Simulator* sim_;
    std::shared_ptr<std::atomic<uint64_t>> count_;
};

// What each Mac replaced, put back when it goes (Macs are made and dropped on the main thread).
std::map<const InProcessMac*, ApplicationLifecycle*>& previousLifecycles() {
    static std::map<const InProcessMac*, ApplicationLifecycle*> kept;
    return kept;
}

}  // namespace

Result<std::unique_ptr<InProcessMac>> InProcessMac::fromJSON(std::string_view worldText,
                                                             Options options) {
    auto world = trel::sim::World::loadText(worldText);
    if (!world) return std::move(world).error();
    std::unique_ptr<InProcessMac> mac(new InProcessMac());
    trel::sim::Timebase* time = &trel::sim::realTimebase();
    if (options.clock) {
        mac->timebase_ = std::make_unique<ManualTimebase>(*options.clock);
        time = mac->timebase_.get();
    }
    mac->simulator_ = std::make_unique<trel::sim::Simulator>(std::move(*world), *time);
    mac->exchanges_ = std::make_shared<std::atomic<uint64_t>>(0);
    mac->transport_ = std::make_shared<InProcessTransport>(*mac->simulator_, mac->exchanges_);
    mac->services_ = std::make_unique<sim::SimServices>(mac->transport_);
    mac->previous_ = platform::install(mac->services_->services());
    platform::installDeviceServices(mac->services_->deviceServices());
    mac->previousArrangement_ =
        platform::installDisplayArrangement(mac->services_->displayArrangement());
    previousLifecycles()[mac.get()] =
        platform::installApplicationLifecycle(mac->services_->applicationLifecycle());
    if (options.clock) {
        mac->previousClock_ = &platform::clock();
        platform::setClock(options.clock);
    }
    return mac;
}

Result<std::unique_ptr<InProcessMac>> InProcessMac::fromFile(const std::string& path,
                                                             Options options) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error::make(ErrorDomain::Posix, errno, "open " + path, "cannot read the world file");
    std::stringstream text;
    text << in.rdbuf();
    return fromJSON(text.str(), options);
}

InProcessMac::~InProcessMac() {
    static_cast<InProcessTransport&>(*transport_).close();
    platform::install(previous_);
    platform::installDeviceServices({});
    platform::installDisplayArrangement(previousArrangement_);
    platform::installApplicationLifecycle(previousLifecycles()[this]);
    previousLifecycles().erase(this);
    if (previousClock_) platform::setClock(previousClock_);
}

nlohmann::json InProcessMac::control(const nlohmann::json& request) {
    // Straight to the simulator: control is not one of the platform's exchanges.
    return simulator_->handle(request, trel::sim::Peer{::getpid()});
}

std::vector<nlohmann::json> InProcessMac::journal(uint64_t since) {
    return simulator_->withWorld([since](trel::sim::World& w) { return w.journal().since(since); });
}

}  // namespace trel::platform::testing
