#pragma once
// The guard between the recording layer and the services: every operation is refused when its
// request was already cancelled, a permission or policy switch says no, or an argument is out of
// range; otherwise a few arguments are clamped (click counts, hold times, key delays) and the
// inner service's result comes back unchanged. Its one state is the input under way: a key held
// by one call and a chord struck by another, on any lane or connection, are judged together.
// Any thread; one lock, held only to compare and record.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/chain/backend.h"

namespace trel::daemon {

// Asked afresh on every guarded operation; nothing is cached.
struct GuardedBackendPolicy {
    using Check = std::function<bool()>;
    // Whether this process is trusted for accessibility.
    Check checkAxTrust;
    // Whether screen capture is allowed (asked without prompting).
    Check checkScreenAccess;
    // The switch for acting on the user interface.
    Check axControlAllowed;
    // The switch for capturing the screen.
    Check screenCaptureAllowed;

    // Each absent check takes the system's answer (trust, screen access) or "allowed".
    explicit GuardedBackendPolicy(Check checkAxTrust = {}, Check checkScreenAccess = {},
                                  Check axControlAllowed = {}, Check screenCaptureAllowed = {});
};

// The key combinations no caller may press: compared as the chord the input driver would press
// (its modifier flags and key code), so that aliases and any order of the pieces are caught.
bool guardBlocksCombo(std::string_view combo);
// A held-key text whose modifiers are a blocked chord's and one of whose keys is that chord's key.
bool guardBlocksHeldKeys(std::string_view key);

// The chords of the input operations running at once.
class InputInFlight;

class GuardedBackend final : public TrelBackend {
  public:
    explicit GuardedBackend(const TrelBackend& inner,
                            GuardedBackendPolicy policy = GuardedBackendPolicy());

    std::shared_ptr<ScreenCaptureBackend> capture() const override { return capture_; }
    std::shared_ptr<InputDriverBackend> input() const override { return input_; }
    std::shared_ptr<AccessibilityBackend> ax() const override { return ax_; }
    std::shared_ptr<AppControlBackend> app() const override { return app_; }
    std::shared_ptr<TextRecognizerBackend> ocr() const override { return ocr_; }

  private:
    // Shared by the input guard and by the accessibility guard, whose typing the service does.
    const std::shared_ptr<InputInFlight> inFlight_;
    const std::shared_ptr<ScreenCaptureBackend> capture_;
    const std::shared_ptr<InputDriverBackend> input_;
    const std::shared_ptr<AccessibilityBackend> ax_;
    const std::shared_ptr<AppControlBackend> app_;
    const std::shared_ptr<TextRecognizerBackend> ocr_;
};

}  // namespace trel::daemon
