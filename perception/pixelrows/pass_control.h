#pragma once
// Cancelling running pixel-row passes from another thread. Passes are registered by id; while a
// recognition runs for a pass its stop action is registered too, and cancelling the pass runs it.
// Every operation takes the control's one lock; stop actions always run after it is released.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace trel::perception {

class PixelPassControl {
  public:
    using Stop = std::function<void()>;

    // The pass is live and not cancelled (again, for a pass already known).
    void begin(const std::string& id);
    // With an action: stores it, and runs it at once when the pass is already cancelled. Without
    // one: removes the stored action.
    void running(const std::string& id, Stop stop);
    // Cancels the pass, or every live pass without an id, running their stop actions on this
    // thread; the number of passes this call cancelled.
    int cancel(const std::optional<std::string>& id = std::nullopt);
    bool isCancelled(const std::string& id) const;
    // Forgets the pass; true when it had been cancelled.
    bool end(const std::string& id);
    int liveCount() const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, bool> live_;
    std::map<std::string, Stop> stops_;
};

// What the recognition code sees of one pass.
struct PixelPassHandle {
    std::string id;
    std::shared_ptr<PixelPassControl> control;

    bool cancelled() const { return control->isCancelled(id); }
    void running(PixelPassControl::Stop stop) const { control->running(id, std::move(stop)); }
};

}  // namespace trel::perception
