#include "voice/knock/knock_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>

#include "cli/output.h"
#include "cli/watchdog.h"
#include "platform/clock.h"
#include "platform/device_services.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "voice/knock/knock_detector.h"
#include "voice/knock/knock_state.h"

namespace trel::voice {

using nlohmann::json;
using namespace trel::cli;

namespace {

constexpr double AXIS_SCALE = 1.0 / 65536.0;  // report units of 2^-16 g

void exitWith(int code) {
    std::fflush(stdout);
    ::_exit(code);
}

bool isSensor(uint32_t entry) {
    auto& registry = platform::registry();
    auto integer = [&](const char* key) -> std::optional<int64_t> {
        auto v = registry.property(entry, key);
        if (!v || v->kind != platform::RegistryValue::Kind::Number || !v->integral)
            return std::nullopt;
        return static_cast<int64_t>(v->number);
    };
    auto page = integer("PrimaryUsagePage");
    auto usage = integer("PrimaryUsage");
    return page && usage && *page == KNOCK_USAGE_PAGE && *usage == KNOCK_USAGE;
}

// The matching entries of a class, held; none when matching fails.
std::optional<std::vector<uint32_t>> matching(const char* className) {
    auto& registry = platform::registry();
    auto services = registry.matchingServices(KNOCK_IO_PORT, className);
    if (!services) return std::nullopt;
    std::vector<uint32_t> kept;
    for (uint32_t s : *services) {
        if (isSensor(s))
            kept.push_back(s);
        else
            registry.release(s);
    }
    return kept;
}

int32_t readInt32(const platform::RegistryValue& v) {
    const double clamped =
        std::clamp(std::trunc(v.number), static_cast<double>(std::numeric_limits<int32_t>::min()),
                   static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(clamped);
}

int32_t axis(const uint8_t* r, size_t at) {
    const uint32_t u = static_cast<uint32_t>(r[at]) | (static_cast<uint32_t>(r[at + 1]) << 8) |
                       (static_cast<uint32_t>(r[at + 2]) << 16) |
                       (static_cast<uint32_t>(r[at + 3]) << 24);
    return static_cast<int32_t>(u);
}

}  // namespace

std::vector<uint32_t> knockAccelServices() {
    return matching(KNOCK_DEVICE_CLASS).value_or(std::vector<uint32_t>{});
}

void knockSetInt32(uint32_t entry, const std::string& key, int32_t value) {
    (void)platform::registry().setInt32Property(entry, key, value);
}

void knockWakeSensor() {
    auto drivers = matching(KNOCK_DRIVER_CLASS);
    if (!drivers) return;
    for (uint32_t d : *drivers) {
        std::optional<int32_t> previous;
        auto interval = platform::registry().property(d, "ReportInterval");
        if (interval && interval->kind == platform::RegistryValue::Kind::Number &&
            std::isfinite(interval->number))
            previous = readInt32(*interval);
        knockSetInt32(d, "SensorPropertyReportingState", 1);
        knockSetInt32(d, "SensorPropertyPowerState", 1);
        knockSetInt32(d, "ReportInterval", KNOCK_REPORT_INTERVAL);
        std::lock_guard<std::mutex> lock(knockRestoreLock);
        knockWokenDrivers.emplace_back(d, previous);
    }
}

void knockRestoreSensor() {
    std::lock_guard<std::mutex> lock(knockRestoreLock);
    for (const auto& [driver, previous] : knockWokenDrivers) {
        if (previous) knockSetInt32(driver, "ReportInterval", *previous);
        platform::registry().release(driver);
    }
    knockWokenDrivers.clear();
}

double knockLastInputAt() {
    const double now = platform::clock().now();
    auto& events = platform::events();
    if (events.flagsState(platform::EventSourceState::CombinedSession) & KNOCK_MODIFIER_MASK)
        return now;
    std::optional<double> smallest;
    for (auto type : {platform::EventType::KeyDown, platform::EventType::FlagsChanged,
                      platform::EventType::LeftMouseDown, platform::EventType::RightMouseDown,
                      platform::EventType::OtherMouseDown}) {
        const double since =
            events.secondsSinceLastEventType(platform::EventSourceState::CombinedSession, type);
        if (!std::isfinite(since) || since < 0) continue;
        if (!smallest || since < *smallest) smallest = since;
    }
    return smallest ? now - *smallest : -std::numeric_limits<double>::infinity();
}

std::optional<json> knockLine(int64_t count, int64_t peakMg,
                              const std::optional<std::string>& ignored) {
    if (count != 2 && count != 3) return std::nullopt;
    json line = {{"knock", count}, {"peakMg", peakMg}};
    if (ignored) line["ignored"] = *ignored;
    return line;
}

void knockHandleReport(const uint8_t* report, size_t length) {
    if (length < KNOCK_REPORT_MIN_BYTES) return;
    if (!knockReady) {
        knockReady = true;
        printJSON({{"ready", true}, {"devices", static_cast<int64_t>(knockDevices.size())}});
    }
    const double t = platform::clock().now();
    const double x = axis(report, 6) * AXIS_SCALE;
    const double y = axis(report, 10) * AXIS_SCALE;
    const double z = axis(report, 14) * AXIS_SCALE;
    if (!knockDetector) return;
    auto pattern = knockDetector->feed(t, x, y, z);
    if (!pattern) return;
    if (auto line = knockLine(pattern->count, pattern->peakMg, pattern->ignored)) printJSON(*line);
}

void runKnock(const std::vector<std::string>& args) {
    const bool probe = std::find(args.begin(), args.end(), "--probe") != args.end();
    if (probe) {
        auto services = knockAccelServices();
        for (uint32_t s : services) platform::registry().release(s);
        printJSON({{"available", !services.empty()}});
        return;
    }
    installParentDeathWatchdog();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto services = knockAccelServices();
    if (services.empty()) {
        printJSON({{"ready", false}, {"error", "no-sensor"}});
        exitWith(KNOCK_EXIT_REFUSED);
    }
    knockWakeSensor();
    setParentDeathCleanup([] { knockRestoreSensor(); });
    knockDetector = std::make_shared<KnockDetector>([] { return knockLastInputAt(); });
    for (uint32_t entry : services) {
        auto device = platform::registry().createHIDDevice(entry);
        if (device && device->open() == platform::IO_RETURN_SUCCESS) {
            knockBuffers.emplace_back(KNOCK_REPORT_BUFFER);
            device->registerInputReportCallback(
                KNOCK_REPORT_BUFFER,
                [](const uint8_t* report, size_t length) { knockHandleReport(report, length); });
            device->scheduleWithMainRunLoop();
            knockDevices.push_back(std::move(device));
        }
        platform::registry().release(entry);
    }
    if (knockDevices.empty()) {
        knockRestoreSensor();
        printJSON({{"ready", false}, {"error", "open-failed"}});
        exitWith(KNOCK_EXIT_REFUSED);
    }
    static std::vector<std::shared_ptr<platform::SignalSource>> signals;
    for (int signo : {SIGTERM, SIGINT}) {
        std::signal(signo, SIG_IGN);
        signals.push_back(
            platform::SignalSource::create(signo, platform::RunLoop::main().queue(), [] {
                knockRestoreSensor();
                exitWith(0);
            }));
    }
    platform::RunLoop::main().run();
}

}  // namespace trel::voice
