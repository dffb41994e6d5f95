#include "sim/world/events/event_source.h"

#include <charconv>
#include <limits>

#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;

constexpr int64_t EVENT_FLAGS_CHANGED = 12;
constexpr int64_t ANY_INPUT_EVENT_TYPE = 0xFFFFFFFF;
// Ordinary event types end here; above are the system's notices to taps.
constexpr int64_t LAST_EVENT_TYPE = 63;

std::optional<int64_t> typeNumber(const std::string& key) {
    int64_t number = 0;
    const char* end = key.data() + key.size();
    auto [at, ec] = std::from_chars(key.data(), end, number);
    if (key.empty() || ec != std::errc() || at != end || number < 0 || number > LAST_EVENT_TYPE)
        return std::nullopt;
    return number;
}

}  // namespace

Result<void> EventSourceWorld::apply(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected an object");
    EventSourceWorld next = *this;
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (key == "flags") {
            if (!value.is_number_unsigned() &&
                !(value.is_number_integer() && value.get<int64_t>() >= 0))
                return loadError(path + ".flags", "event flags, a whole number not negative");
            next.flags_ = value.get<uint64_t>();
        } else if (key == "counters") {
            if (!value.is_object()) return loadError(path + ".counters", "expected an object");
            for (const auto& [type, count] : value.items()) {
                auto number = typeNumber(type);
                if (!number)
                    return loadError(path + ".counters." + type, "an event type number expected");
                if (!count.is_number_integer() || count.get<int64_t>() < 0 ||
                    count.get<int64_t>() > std::numeric_limits<uint32_t>::max())
                    return loadError(path + ".counters." + type, "a 32-bit count expected");
                next.counters_[*number] = static_cast<uint32_t>(count.get<int64_t>());
            }
        } else if (key == "secureEventInput") {
            if (!value.is_boolean())
                return loadError(path + ".secureEventInput", "expected true or false");
            next.secureEventInput_ = value.get<bool>();
        } else if (key == "tapCreation") {
            const std::string word = value.is_string() ? value.get<std::string>() : "";
            if (word == "permission")
                next.tapCreation_ = TapCreation::Permission;
            else if (word == "fails")
                next.tapCreation_ = TapCreation::Fails;
            else if (word == "succeeds")
                next.tapCreation_ = TapCreation::Succeeds;
            else
                return loadError(path + ".tapCreation",
                                 "\"permission\", \"fails\" or \"succeeds\" expected");
        } else if (key == "sourceCreation") {
            const std::string word = value.is_string() ? value.get<std::string>() : "";
            if (word != "succeeds" && word != "fails")
                return loadError(path + ".sourceCreation", "\"succeeds\" or \"fails\" expected");
            next.sourcesFail_ = word == "fails";
        } else if (key == "failingEventTypes") {
            if (!value.is_array())
                return loadError(path + ".failingEventTypes", "a list of event types expected");
            std::set<int64_t> types;
            for (const json& t : value) {
                if (!t.is_number_integer() || t.get<int64_t>() < 0 ||
                    t.get<int64_t>() > LAST_EVENT_TYPE)
                    return loadError(path + ".failingEventTypes", "an event type number expected");
                types.insert(t.get<int64_t>());
            }
            next.failingEventTypes_ = std::move(types);
        } else {
            return loadError(path, "unknown key \"" + key + "\"");
        }
    }
    *this = next;
    return success();
}

void EventSourceWorld::noteHardwareEvent(int64_t type, uint64_t flags) {
    if (type < 0 || type > LAST_EVENT_TYPE) return;
    // Unsigned: the count wraps as the platform's does.
    counters_[type] += 1;
    if (type == EVENT_FLAGS_CHANGED) flags_ = flags;
}

uint32_t EventSourceWorld::counter(int64_t type) const {
    if (type == ANY_INPUT_EVENT_TYPE) {
        uint32_t sum = 0;
        for (const auto& [t, n] : counters_) sum += n;
        return sum;
    }
    auto it = counters_.find(type);
    return it == counters_.end() ? 0 : it->second;
}

std::optional<uint64_t> EventSourceWorld::createSource() {
    if (sourcesFail_) return std::nullopt;
    return ++sourcesCreated_;
}

bool EventSourceWorld::tapCreatable(bool inputPermission) const {
    switch (tapCreation_) {
        case TapCreation::Fails:
            return false;
        case TapCreation::Succeeds:
            return true;
        case TapCreation::Permission:
            break;
    }
    return inputPermission;
}

}  // namespace trel::sim
