#pragma once
// The input service of the daemon: synthetic keyboard and mouse events posted at the HID event
// tap, each operation from a fresh event source whose user data, like field 42 of every event,
// carries TREL_SYNTH_USER_DATA. No permission or range checks beyond its own: the guard in front
// of it validates and clamps. No state between calls; any thread (the daemon calls it from the
// serial input lane and from the accessibility service).

#include <cstdint>
#include <functional>

#include "daemon/chain/backend.h"

namespace trel::backends {

class CGEventInputDriver final : public daemon::InputDriverBackend {
  public:
    // How the driver pauses between events (multi-click gaps, drag steps, typing delays without
    // a token, holds without a token); tests count the pauses instead of waiting them.
    using Pause = std::function<void(int64_t ms)>;
    explicit CGEventInputDriver(Pause pause = {});

    daemon::BackendResult click(daemon::Point pt, std::string button, int64_t count,
                                std::vector<std::string> mods) override;
    daemon::BackendResult move(daemon::Point pt) override;
    daemon::BackendResult drag(std::vector<daemon::Point> points, std::string button,
                               daemon::CancelToken cancel) override;
    daemon::BackendResult mouseDown(daemon::Point pt, std::string button) override;
    daemon::BackendResult mouseUp(std::optional<daemon::Point> pt, std::string button) override;
    daemon::BackendResult scroll(daemon::Point pt, double dx, double dy,
                                 std::vector<std::string> mods) override;
    daemon::BackendResult keyChord(std::string combo) override;
    daemon::BackendResult holdKey(std::string key, int64_t durationMs,
                                  daemon::CancelToken cancel) override;
    daemon::BackendResult typeText(std::string text, int64_t keyDelayMs,
                                   daemon::CancelToken cancel) override;

  private:
    void pause(int64_t ms) const;
    Pause pause_;
};

}  // namespace trel::backends
