#pragma once
// An event system for the driver's tests: it hands out numbered event sources (or none), refuses
// to create the event types it is told to, and keeps every posted event and pause in one log.

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/services.h"

namespace trel::backends::testing {

struct EventLog {
    std::mutex m;
    std::vector<platform::Event> events;
    std::vector<std::string> lines;  // events and pauses in order, as describe() writes them
    std::set<uint32_t> failingTypes;
    bool sourcesFail = false;
    uint64_t sources = 0;
    std::vector<int64_t> userData;  // each source's user data when its first event was made
    platform::AXPoint pointer{0, 0};
    // Called after each post, without the lock, with the number of events posted so far.
    std::function<void(size_t)> onPost;
};

// "key-down 55 flags 0x100000", "mouse 1 at 10,20 button 0 state 2", "wheel 22 at 1,2 axes -3,0".
inline std::string describe(const platform::Event& e) {
    char buf[160];
    auto field = [&](uint32_t n) {
        auto it = e.fields.find(n);
        return it == e.fields.end() ? int64_t{-1} : it->second;
    };
    const auto type = static_cast<uint32_t>(e.type);
    if (e.type == platform::EventType::KeyDown || e.type == platform::EventType::KeyUp) {
        std::snprintf(buf, sizeof buf, "%s %u flags 0x%llx", type == 10 ? "key-down" : "key-up",
                      unsigned(e.keyCode), static_cast<unsigned long long>(e.flags));
        std::string out = buf;
        if (!e.unicode.empty()) {
            out += " text ";
            for (char16_t c : e.unicode) {
                if (c < 0x80) {
                    out += static_cast<char>(c);
                } else {
                    std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                    out += buf;
                }
            }
        }
        return out;
    }
    if (e.type == platform::EventType::ScrollWheel) {
        std::snprintf(
            buf, sizeof buf, "wheel at %g,%g axes %lld,%lld flags 0x%llx", e.location.x,
            e.location.y,
            static_cast<long long>(field(platform::EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_1)),
            static_cast<long long>(field(platform::EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_2)),
            static_cast<unsigned long long>(e.flags));
        return buf;
    }
    std::snprintf(buf, sizeof buf, "mouse %u at %g,%g button %lld", type, e.location.x,
                  e.location.y, static_cast<long long>(field(platform::EVENT_FIELD_BUTTON_NUMBER)));
    std::string out = buf;
    if (auto state = field(platform::EVENT_FIELD_CLICK_STATE); state >= 0)
        out += " state " + std::to_string(state);
    if (e.flags != 0) {
        std::snprintf(buf, sizeof buf, " flags 0x%llx", static_cast<unsigned long long>(e.flags));
        out += buf;
    }
    return out;
}

class TestEventSource final : public platform::EventSource {
  public:
    TestEventSource(std::shared_ptr<EventLog> log, uint64_t id) : log_(std::move(log)), id_(id) {}
    uint64_t id() const override { return id_; }
    void setUserData(int64_t data) override { data_ = data; }
    int64_t userData() const override { return data_; }
    std::optional<platform::Event> keyboardEvent(uint16_t code, bool down) override {
        auto e = make(down ? platform::EventType::KeyDown : platform::EventType::KeyUp);
        if (e) e->keyCode = code;
        return e;
    }
    std::optional<platform::Event> mouseEvent(platform::EventType type, platform::AXPoint at,
                                              uint32_t button) override {
        auto e = make(type);
        if (!e) return e;
        e->location = at;
        e->fields[platform::EVENT_FIELD_BUTTON_NUMBER] = button;
        return e;
    }
    std::optional<platform::Event> scrollWheelEvent(platform::ScrollUnit, uint32_t, int32_t w1,
                                                    int32_t w2, int32_t) override {
        auto e = make(platform::EventType::ScrollWheel);
        if (!e) return e;
        e->fields[platform::EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_1] = w1;
        e->fields[platform::EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_2] = w2;
        return e;
    }

  private:
    std::optional<platform::Event> make(platform::EventType type) {
        std::lock_guard<std::mutex> lock(log_->m);
        if (log_->failingTypes.count(static_cast<uint32_t>(type))) return std::nullopt;
        platform::Event e;
        e.type = type;
        e.source = platform::EventSourceState::HIDSystem;
        e.sourceId = id_;
        if (!noted_) log_->userData.push_back(data_);
        noted_ = true;
        return e;
    }
    std::shared_ptr<EventLog> log_;
    const uint64_t id_;
    int64_t data_ = 0;
    bool noted_ = false;
};

class TestEvents final : public platform::Events {
  public:
    explicit TestEvents(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
    std::optional<platform::Event> createEvent() override {
        std::lock_guard<std::mutex> lock(log_->m);
        platform::Event e;
        e.location = log_->pointer;
        return e;
    }
    double secondsSinceLastEventType(platform::EventSourceState, platform::EventType) override {
        return 1e9;
    }
    std::unique_ptr<platform::EventSource> createEventSource(
        platform::EventSourceState state) override {
        std::lock_guard<std::mutex> lock(log_->m);
        if (log_->sourcesFail || state != platform::EventSourceState::HIDSystem) return nullptr;
        return std::make_unique<TestEventSource>(log_, ++log_->sources);
    }
    void post(platform::EventTapLocation tap, const platform::Event& e) override {
        size_t count;
        std::function<void(size_t)> hook;
        {
            std::lock_guard<std::mutex> lock(log_->m);
            if (tap != platform::EventTapLocation::HID) log_->lines.push_back("posted elsewhere");
            log_->events.push_back(e);
            log_->lines.push_back(describe(e));
            count = log_->events.size();
            hook = log_->onPost;
        }
        if (hook) hook(count);
    }

  private:
    std::shared_ptr<EventLog> log_;
};

}  // namespace trel::backends::testing
