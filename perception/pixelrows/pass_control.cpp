#include "perception/pixelrows/pass_control.h"

#include <vector>

namespace trel::perception {

void PixelPassControl::begin(const std::string& id) {
    std::lock_guard guard(lock_);
    live_[id] = false;
}

void PixelPassControl::running(const std::string& id, Stop stop) {
    Stop now;
    {
        std::lock_guard guard(lock_);
        if (!stop) {
            stops_.erase(id);
            return;
        }
        stops_[id] = stop;
        auto it = live_.find(id);
        if (it != live_.end() && it->second) now = std::move(stop);
    }
    if (now) now();
}

int PixelPassControl::cancel(const std::optional<std::string>& id) {
    std::vector<Stop> actions;
    int count = 0;
    {
        std::lock_guard guard(lock_);
        auto target = [&](std::map<std::string, bool>::iterator it) {
            if (it == live_.end() || it->second) return;
            it->second = true;
            ++count;
            if (auto s = stops_.find(it->first); s != stops_.end() && s->second)
                actions.push_back(s->second);
        };
        if (id)
            target(live_.find(*id));
        else
            for (auto it = live_.begin(); it != live_.end(); ++it) target(it);
    }
    for (const Stop& a : actions) a();
    return count;
}

bool PixelPassControl::isCancelled(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto it = live_.find(id);
    return it != live_.end() && it->second;
}

bool PixelPassControl::end(const std::string& id) {
    std::lock_guard guard(lock_);
    stops_.erase(id);
    auto it = live_.find(id);
    if (it == live_.end()) return false;
    const bool cancelled = it->second;
    live_.erase(it);
    return cancelled;
}

int PixelPassControl::liveCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(live_.size());
}

}  // namespace trel::perception
