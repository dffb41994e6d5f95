#pragma once
// The push-to-talk tests' Mac: an in-process world on a manual clock, the monitor's lines
// captured, and a keyboard whose modifier keys a test presses and releases by name. Each key
// change is a hardware flags-changed event: the world's event-source state takes it, and the
// tap callback sees it unless the test says the tap missed it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process_activity.h"
#include "platform/testing/in_process_mac.h"
#include "voice/ptt/hold_machines.h"
#include "voice/ptt/key_monitor.h"
#include "voice/ptt/ptt_output.h"

namespace trel::voice::testing {

struct ModifierKey {
    int64_t keyCode;
    uint64_t bits;  // the flags it holds while down (device bits included)
};

// Flag bits with the platform's values.
inline constexpr uint64_t FLAG_COMMAND = 0x100000, FLAG_SHIFT = 0x20000, FLAG_CONTROL = 0x40000,
                          FLAG_OPTION = 0x80000, FLAG_FN = 0x800000, FLAG_CAPS = 0x10000;

inline const std::map<std::string, ModifierKey>& modifierKeys() {
    static const std::map<std::string, ModifierKey> keys = {
        {"rcmd", {54, FLAG_COMMAND | 0x10}},
        {"lcmd", {55, FLAG_COMMAND | 0x08}},
        {"shift", {56, FLAG_SHIFT | 0x02}},
        {"opt", {58, FLAG_OPTION | 0x20}},
        {"ctrl", {59, FLAG_CONTROL | 0x01}},
        {"rctrl", {62, FLAG_CONTROL | 0x2000}},
        {"fn", {63, FLAG_FN}},
    };
    return keys;
}

class PttWorld : public ::testing::Test {
  protected:
    void SetUp() override { startWorld(nlohmann::json::object()); }
    void TearDown() override {
        pttResetMonitorState();
        setPttLineWriters(nullptr, nullptr);
        mac_.reset();
    }

    // A world whose event source starts as `eventSource` (the world file's form) and whose
    // permissions are `permissions`.
    void startWorld(const nlohmann::json& eventSource,
                    const nlohmann::json& permissions = {{"accessibility", true},
                                                         {"input", true}}) {
        pttResetMonitorState();
        mac_.reset();
        nlohmann::json world = {{"permissions", permissions}, {"eventSource", eventSource}};
        auto mac = platform::testing::InProcessMac::fromJSON(world.dump(), {&clock_});
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(mac).value();
        out_.clear();
        err_.clear();
        setPttLineWriters([this](std::string_view l) { out_.emplace_back(l); },
                          [this](std::string_view l) { err_.emplace_back(l); });
    }

    void control(const nlohmann::json& request) {
        auto answer = mac_->control(request);
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    }

    // A hardware event the world takes; the tap callback sees flags-changed ones unless missed.
    void hardware(int64_t type, int64_t keyCode, uint64_t flags, bool tapSees) {
        control({{"op", "world.event"},
                 {"type", type},
                 {"keyCode", keyCode},
                 {"flags", flags},
                 {"unseen", true}});
        if (tapSees && type == 12) deliver(keyCode, flags);
    }
    void deliver(int64_t keyCode, uint64_t flags) {
        platform::Event e;
        e.type = platform::EventType::FlagsChanged;
        e.keyCode = static_cast<uint16_t>(keyCode);
        e.flags = flags;
        pttTapCallback(e.type, e);
    }

    // One step of a script: "+key" / "-key" (a modifier down or up), "~+key" / "~-key" (the same,
    // missed by the tap), "!+key" (seen by the tap, but the system's key state never had it),
    // "again:key" (the key's event repeated with the flags as they are), "caps", "type" (a
    // key-down), "click", "rclick", "oclick", "wait:ms", "tick" (one hold poll), "secure",
    // "kc0" (a flags-changed event of a non-modifier key).
    void step(const std::string& s) {
        if (s.rfind("wait:", 0) == 0) return clock_.advance(std::stod(s.substr(5)) / 1000.0);
        if (s == "tick") return pttHoldResyncTick();
        if (s == "type") return hardware(10, 0, flags_, false);
        if (s == "click") return hardware(1, 0, flags_, false);
        if (s == "rclick") return hardware(3, 0, flags_, false);
        if (s == "oclick") return hardware(25, 0, flags_, false);
        if (s == "secure")
            return control({{"op", "world.eventSource"}, {"secureEventInput", true}});
        if (s == "kc0") return hardware(12, 0, flags_, true);
        if (s == "caps") {
            flags_ ^= FLAG_CAPS;
            return hardware(12, 57, flags_, true);
        }
        if (s.rfind("again:", 0) == 0) {
            const ModifierKey& k = modifierKeys().at(s.substr(6));
            return hardware(12, k.keyCode, flags_, true);
        }
        bool seen = true, stateless = false;
        std::string rest = s;
        if (rest[0] == '~') seen = false, rest = rest.substr(1);
        if (rest[0] == '!') stateless = true, rest = rest.substr(1);
        ASSERT_TRUE(rest[0] == '+' || rest[0] == '-') << s;
        const bool down = rest[0] == '+';
        const ModifierKey& k = modifierKeys().at(rest.substr(1));
        if (down)
            flags_ |= k.bits;
        else
            flags_ &= ~k.bits;
        // The Command bit stays while either Command key is down.
        if ((flags_ & 0x18) != 0) flags_ |= FLAG_COMMAND;
        if (stateless) return deliver(k.keyCode, flags_);
        hardware(12, k.keyCode, flags_, seen);
    }
    void run(const std::vector<std::string>& steps) {
        for (const auto& s : steps) {
            step(s);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    platform::testing::ManualClock clock_;
    std::unique_ptr<platform::testing::InProcessMac> mac_;
    std::vector<std::string> out_, err_;
    uint64_t flags_ = 0;
};

}  // namespace trel::voice::testing
