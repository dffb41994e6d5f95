#include "daemon/chain/guarded_backend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <unicode/unistr.h>

#include "ax/text.h"
#include "backends/input/key_chord.h"
#include "platform/services.h"

namespace trel::daemon {
namespace {

using nlohmann::json;
using Policy = GuardedBackendPolicy;

constexpr double COORDINATE_LIMIT = 65536;
constexpr int64_t CLICK_COUNT_MAX = 3;
constexpr int64_t HOLD_MAX_MS = 5000;
constexpr int64_t KEY_DELAY_MAX_MS = 250;

// Compared as the chords they press on the current layout.
constexpr std::array<std::string_view, 8> GUARDED_BLOCKED_COMBOS{"cmd+q",
                                                                 "cmd+h",
                                                                 "cmd+m",
                                                                 "cmd+delete",
                                                                 "cmd+alt+escape",
                                                                 "cmd+ctrl+q",
                                                                 "cmd+shift+delete",
                                                                 "cmd+alt+delete"};

bool inRange(double v) {
    return std::isfinite(v) && std::fabs(v) <= COORDINATE_LIMIT;
}
bool pointInRange(Point p) {
    return inRange(p.x) && inRange(p.y);
}
bool rectInRange(Rect r) {
    return inRange(r.x) && inRange(r.y) && std::isfinite(r.w) && std::isfinite(r.h) && r.w > 0 &&
           r.h > 0;
}
bool cancelled(const CancelToken& token) {
    return token && token->isCancelled();
}

// Lower-cased, split at "+" (empty pieces dropped), each piece trimmed of blanks but not line
// breaks (a piece may become empty).
std::vector<std::string> normalisedPieces(std::string_view combo) {
    const std::string lower = ax::lowercased(combo);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= lower.size()) {
        size_t plus = lower.find('+', start);
        if (plus == std::string::npos) plus = lower.size();
        if (plus > start) {
            pieces.push_back(
                backends::trimBlanks(std::string_view(lower).substr(start, plus - start)));
        }
        start = plus + 1;
    }
    return pieces;
}

std::vector<backends::PressedChord> blockedChords() {
    std::vector<backends::PressedChord> out;
    for (std::string_view combo : GUARDED_BLOCKED_COMBOS)
        if (auto chord = backends::pressedChord(combo)) out.push_back(*chord);
    return out;
}

BackendResult comboBlocked() {
    return BackendResult::failure("invalid_params", "combo-blocked", {{"error", "combo-blocked"}});
}

}  // namespace

// The modifier flags an operation holds down and the key codes it strikes, as posted.
struct InputChord {
    uint64_t flags = 0;
    std::vector<uint16_t> keys;
};

// The chords of the input under way, whatever lane or connection sent it: the modifiers one
// operation holds down reach the keys another strikes, so each new operation is judged together
// with all those still running. One lock, held only to compare and record.
class InputInFlight {
  public:
    // Keeps an admitted chord under way until it ends.
    class Ticket {
      public:
        Ticket(InputInFlight& owner, uint64_t id) : owner_(&owner), id_(id) {}
        Ticket(Ticket&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (owner_) owner_->release(id_);
        }

      private:
        InputInFlight* owner_;
        uint64_t id_;
    };

    // Nothing when `chord`, together with every chord under way, would press a blocked chord.
    std::optional<Ticket> admit(InputChord chord) {
        // Resolved before the lock: the layout may have to be asked of the main thread.
        const std::vector<backends::PressedChord> blocked = blockedChords();
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t flags = chord.flags;
        std::set<uint16_t> keys(chord.keys.begin(), chord.keys.end());
        for (const auto& [id, running] : running_) {
            flags |= running.flags;
            keys.insert(running.keys.begin(), running.keys.end());
        }
        for (const backends::PressedChord& b : blocked)
            if (b.flags == flags && keys.count(b.keyCode) != 0) return std::nullopt;
        const uint64_t id = ++lastId_;
        running_.emplace(id, std::move(chord));
        return Ticket(*this, id);
    }

  private:
    void release(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.erase(id);
    }

    std::mutex mutex_;
    std::map<uint64_t, InputChord> running_;
    uint64_t lastId_ = 0;
};

namespace {

// The keys typing a text strikes: each character's key with Command held, as a blocked chord's key
// is resolved, since a character typed while Command is down is read as that chord.
InputChord typedChord(std::string_view text) {
    std::set<std::string> characters;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        std::string character;
        icu::UnicodeString(u.char32At(i)).toUTF8String(character);
        characters.insert(std::move(character));
    }
    InputChord chord;
    for (const std::string& c : characters)
        if (auto code = backends::resolveKeyCode(c, true)) chord.keys.push_back(*code);
    return chord;
}

InputChord heldChord(std::string_view key) {
    auto held = backends::heldKeys(key);
    if (!held) return {};
    return {held->flags, held->keys};
}

InputChord comboChord(std::string_view combo) {
    if (auto chord = backends::pressedChord(combo)) return {chord->flags, {chord->keyCode}};
    auto pieces = backends::chordPieces(combo);
    if (!pieces) return heldChord(combo);
    // A lone character no key types goes out as text.
    return typedChord(pieces->key);
}

InputChord clickChord(const std::vector<std::string>& mods) {
    auto modifiers = backends::parseModifiers(mods);
    return {modifiers ? modifiers->flags : 0, {}};
}

class GuardedScreenCapture final : public ScreenCaptureBackend {
  public:
    GuardedScreenCapture(std::shared_ptr<ScreenCaptureBackend> inner, Policy policy)
        : inner_(std::move(inner)), policy_(std::move(policy)) {}

    BackendResult captureFrame(std::optional<uint32_t> displayId, std::optional<int64_t> maxWidth,
                               std::optional<std::string> format) override {
        if (auto refusal = screenRefusal()) return *refusal;
        return inner_->captureFrame(displayId, maxWidth, std::move(format));
    }
    BackendResult captureRegion(std::optional<uint32_t> displayId, Rect rect,
                                std::optional<std::string> format) override {
        if (auto refusal = screenRefusal()) return *refusal;
        if (!rectInRange(rect))
            return BackendResult::failure("invalid_params", "Invalid capture region rect");
        return inner_->captureRegion(displayId, rect, std::move(format));
    }
    BackendResult readMmapRingMeta() override { return inner_->readMmapRingMeta(); }
    BackendResult capabilities() override { return inner_->capabilities(); }

  private:
    std::optional<BackendResult> screenRefusal() const {
        if (!policy_.screenCaptureAllowed() || !policy_.checkScreenAccess())
            return BackendResult::failure("permission_denied",
                                          "Screen Recording permission denied");
        return std::nullopt;
    }
    const std::shared_ptr<ScreenCaptureBackend> inner_;
    const Policy policy_;
};

class GuardedInputDriver final : public InputDriverBackend {
  public:
    GuardedInputDriver(std::shared_ptr<InputDriverBackend> inner, Policy policy,
                       std::shared_ptr<InputInFlight> inFlight)
        : inner_(std::move(inner)), policy_(std::move(policy)), inFlight_(std::move(inFlight)) {}

    // The common gate: a refusal, or nothing when the operation may go on.
    std::optional<BackendResult> checkInput(std::optional<Point> point,
                                            const CancelToken& cancel) const {
        if (cancelled(cancel))
            return BackendResult::failure("aborted", "Input aborted before dispatch");
        if (!policy_.axControlAllowed())
            return BackendResult::failure("permission_denied", "Accessibility control disabled");
        if (!policy_.checkAxTrust())
            return BackendResult::failure("permission_denied",
                                          "Accessibility permission not granted");
        if (point && !pointInRange(*point))
            return BackendResult::failure("invalid_params",
                                          "Non-finite or out-of-range coordinate");
        return std::nullopt;
    }

    BackendResult click(Point pt, std::string button, int64_t count,
                        std::vector<std::string> mods) override {
        if (auto refusal = checkInput(pt, nullptr)) return *refusal;
        auto admitted = inFlight_->admit(clickChord(mods));
        if (!admitted) return comboBlocked();
        return inner_->click(pt, std::move(button), std::clamp<int64_t>(count, 1, CLICK_COUNT_MAX),
                             std::move(mods));
    }
    BackendResult move(Point pt) override {
        if (auto refusal = checkInput(pt, nullptr)) return *refusal;
        return inner_->move(pt);
    }
    BackendResult drag(std::vector<Point> points, std::string button, CancelToken cancel) override {
        if (auto refusal = checkInput(std::nullopt, cancel)) return *refusal;
        if (points.size() < 2 || !std::all_of(points.begin(), points.end(), pointInRange))
            return BackendResult::failure("invalid_params",
                                          "Drag requires at least 2 finite points");
        return inner_->drag(std::move(points), std::move(button), std::move(cancel));
    }
    BackendResult mouseDown(Point pt, std::string button) override {
        if (auto refusal = checkInput(pt, nullptr)) return *refusal;
        return inner_->mouseDown(pt, std::move(button));
    }
    BackendResult mouseUp(std::optional<Point> pt, std::string button) override {
        if (auto refusal = checkInput(pt, nullptr)) return *refusal;
        return inner_->mouseUp(pt, std::move(button));
    }
    BackendResult scroll(Point pt, double dx, double dy, std::vector<std::string> mods) override {
        if (auto refusal = checkInput(pt, nullptr)) return *refusal;
        if (!std::isfinite(dx) || !std::isfinite(dy))
            return BackendResult::failure("invalid_params", "Scroll delta must be finite");
        return inner_->scroll(pt, dx, dy, std::move(mods));
    }
    BackendResult keyChord(std::string combo) override {
        if (auto refusal = checkInput(std::nullopt, nullptr)) return *refusal;
        if (normalisedPieces(combo).empty())
            return BackendResult::failure("invalid_params", "Empty key combo");
        if (guardBlocksCombo(combo)) return comboBlocked();
        auto admitted = inFlight_->admit(comboChord(combo));
        if (!admitted) return comboBlocked();
        return inner_->keyChord(std::move(combo));
    }
    BackendResult holdKey(std::string key, int64_t durationMs, CancelToken cancel) override {
        if (auto refusal = checkInput(std::nullopt, cancel)) return *refusal;
        if (ax::trimmedWhitespace(key).empty())
            return BackendResult::failure("invalid_params", "Empty key");
        if (guardBlocksHeldKeys(key)) return comboBlocked();
        // Held for as long as the call runs.
        auto admitted = inFlight_->admit(heldChord(key));
        if (!admitted) return comboBlocked();
        return inner_->holdKey(std::move(key), std::clamp<int64_t>(durationMs, 0, HOLD_MAX_MS),
                               std::move(cancel));
    }
    BackendResult typeText(std::string text, int64_t keyDelayMs, CancelToken cancel) override {
        if (auto refusal = checkInput(std::nullopt, cancel)) return *refusal;
        if (text.empty()) return BackendResult::failure("invalid_params", "Empty text");
        auto admitted = inFlight_->admit(typedChord(text));
        if (!admitted) return comboBlocked();
        return inner_->typeText(std::move(text),
                                std::clamp<int64_t>(keyDelayMs, 0, KEY_DELAY_MAX_MS),
                                std::move(cancel));
    }

  private:
    const std::shared_ptr<InputDriverBackend> inner_;
    const Policy policy_;
    const std::shared_ptr<InputInFlight> inFlight_;
};

class GuardedAccessibility final : public AccessibilityBackend {
  public:
    GuardedAccessibility(std::shared_ptr<AccessibilityBackend> inner, Policy policy,
                         std::shared_ptr<InputInFlight> inFlight)
        : inner_(std::move(inner)), policy_(std::move(policy)), inFlight_(std::move(inFlight)) {}

    BackendResult focusedElement() override {
        if (!trusted()) return notTrusted();
        return inner_->focusedElement();
    }
    BackendResult hitTest(Point pt) override {
        if (!trusted()) return notTrusted();
        if (!pointInRange(pt)) return invalidPoint();
        return inner_->hitTest(pt);
    }
    BackendResult selection() override {
        if (!trusted()) return notTrusted({{"error", "not-trusted"}});
        return inner_->selection();
    }
    BackendResult terminalText(int32_t pid) override {
        if (!controlled())
            return notTrusted({{"text", ""},
                               {"title", ""},
                               {"source", ""},
                               {"truncated", false},
                               {"error", "not-trusted"}});
        return inner_->terminalText(pid);
    }
    BackendResult axSemantic(Point pt, std::string operation,
                             std::optional<std::string> argument) override {
        if (!controlled()) return notTrusted({{"error", "not-trusted"}});
        if (!pointInRange(pt)) return invalidPoint();
        return inner_->axSemantic(pt, std::move(operation), std::move(argument));
    }
    BackendResult dump(std::optional<int32_t> pid, std::optional<int64_t> budgetMs,
                       std::optional<int64_t> totalMs, bool allowLazyA11y, bool focusedWindow,
                       std::optional<int64_t> textMax, CancelToken cancel) override {
        if (cancelled(cancel)) return BackendResult::failure("aborted", "Dump aborted");
        if (!trusted()) return notTrusted();
        return inner_->dump(pid, budgetMs, totalMs, allowLazyA11y, focusedWindow, textMax,
                            std::move(cancel));
    }
    BackendResult pressAt(Point pt, std::optional<Dict> row) override {
        if (!controlled()) return notTrusted();
        if (!pointInRange(pt)) return invalidPoint();
        return inner_->pressAt(pt, std::move(row));
    }
    BackendResult typeAt(Point pt, std::string text, std::optional<Dict> row) override {
        if (!controlled()) return notTrusted();
        if (!pointInRange(pt) || text.empty())
            return BackendResult::failure("invalid_params", "Invalid typeAt args");
        return inner_->typeAt(pt, std::move(text), std::move(row));
    }
    BackendResult typeFocus(std::string text, CancelToken cancel) override {
        if (cancelled(cancel)) return abortedRefusal();
        if (!controlled()) return notTrusted();
        if (text.empty()) return BackendResult::failure("invalid_params", "Empty text");
        // The service types with the input driver's own keys.
        auto admitted = inFlight_->admit(typedChord(text));
        if (!admitted) return comboBlocked();
        return inner_->typeFocus(std::move(text), std::move(cancel));
    }
    BackendResult axAction(std::string action, Dict target, Dict opts) override {
        if (!controlled()) return notTrusted();
        return inner_->axAction(std::move(action), std::move(target), std::move(opts));
    }
    BackendResult axFind(Dict query, CancelToken cancel) override {
        if (cancelled(cancel)) return abortedRefusal();
        if (!trusted()) return notTrusted();
        return inner_->axFind(std::move(query), std::move(cancel));
    }
    BackendResult textMarkers(Dict target, CancelToken cancel) override {
        if (cancelled(cancel)) return abortedRefusal();
        if (!trusted()) return notTrusted();
        return inner_->textMarkers(std::move(target), std::move(cancel));
    }
    BackendResult dialogFile(Dict op, CancelToken cancel) override {
        if (cancelled(cancel)) return abortedRefusal();
        if (!controlled()) return notTrusted();
        return inner_->dialogFile(std::move(op), std::move(cancel));
    }

  private:
    bool trusted() const { return policy_.checkAxTrust(); }
    // Control, then trust; the second is not asked when the first says no.
    bool controlled() const { return policy_.axControlAllowed() && policy_.checkAxTrust(); }
    static BackendResult notTrusted(json extra = json::object()) {
        return BackendResult::failure("permission_denied", "not-trusted", std::move(extra));
    }
    static BackendResult invalidPoint() {
        return BackendResult::failure("invalid_params", "Invalid point");
    }
    static BackendResult abortedRefusal() { return BackendResult::failure("aborted", "Aborted"); }

    const std::shared_ptr<AccessibilityBackend> inner_;
    const Policy policy_;
    const std::shared_ptr<InputInFlight> inFlight_;
};

class GuardedAppControl final : public AppControlBackend {
  public:
    GuardedAppControl(std::shared_ptr<AppControlBackend> inner, Policy policy)
        : inner_(std::move(inner)), policy_(std::move(policy)) {}

    BackendResult frontApp() override { return inner_->frontApp(); }
    BackendResult frontWindow() override { return inner_->frontWindow(); }
    BackendResult runningApps() override { return inner_->runningApps(); }
    BackendResult listWindows(bool axProbe) override { return inner_->listWindows(axProbe); }
    BackendResult desktopState() override { return inner_->desktopState(); }
    BackendResult pbState(bool types, std::optional<std::string> fieldText) override {
        return inner_->pbState(types, std::move(fieldText));
    }
    BackendResult displays() override { return inner_->displays(); }
    BackendResult appTabs(int32_t pid) override {
        if (!controlled()) return notTrusted({{"windows", json::array()}});
        return inner_->appTabs(pid);
    }
    BackendResult browserUrl() override {
        if (!policy_.checkAxTrust()) return notTrusted();
        return inner_->browserUrl();
    }
    BackendResult activateApp(Dict target) override {
        if (!policy_.axControlAllowed())
            return BackendResult::failure("permission_denied", "Accessibility control disabled");
        return inner_->activateApp(std::move(target));
    }
    BackendResult raiseWindow(int32_t pid, std::optional<uint32_t> id,
                              std::optional<Rect> rect) override {
        if (!controlled()) return notTrusted();
        return inner_->raiseWindow(pid, id, rect);
    }
    BackendResult closeWindow(int32_t pid, std::optional<uint32_t> id, bool asked) override {
        if (!controlled()) return notTrusted();
        return inner_->closeWindow(pid, id, asked);
    }
    BackendResult moveWindow(int32_t pid, Rect rect, std::optional<Rect> match) override {
        if (!controlled()) return notTrusted();
        if (!rectInRange(rect))
            return BackendResult::failure("invalid_params", "Invalid window rect");
        return inner_->moveWindow(pid, rect, match);
    }
    BackendResult windowState(int32_t pid, std::optional<uint32_t> id, std::string state) override {
        if (!controlled()) return notTrusted();
        return inner_->windowState(pid, id, std::move(state));
    }
    BackendResult leaveFullscreen(int32_t pid) override {
        if (!controlled()) return notTrusted({{"error", "not-trusted"}});
        return inner_->leaveFullscreen(pid);
    }
    BackendResult promptButton(int32_t pid, std::optional<uint32_t> id,
                               std::string choice) override {
        if (!controlled()) return notTrusted({{"error", "not-trusted"}});
        return inner_->promptButton(pid, id, std::move(choice));
    }
    BackendResult audioVolume(std::optional<float> setTo) override {
        return inner_->audioVolume(setTo);
    }
    BackendResult audioMute(std::optional<bool> mute) override { return inner_->audioMute(mute); }

  private:
    bool controlled() const { return policy_.axControlAllowed() && policy_.checkAxTrust(); }
    static BackendResult notTrusted(json extra = json::object()) {
        return BackendResult::failure("permission_denied", "not-trusted", std::move(extra));
    }
    const std::shared_ptr<AppControlBackend> inner_;
    const Policy policy_;
};

class GuardedTextRecognizer final : public TextRecognizerBackend {
  public:
    GuardedTextRecognizer(std::shared_ptr<TextRecognizerBackend> inner, Policy policy)
        : inner_(std::move(inner)), policy_(std::move(policy)) {}

    BackendResult ocrImage(std::optional<std::string> imagePath, std::optional<Rect> crop,
                           std::optional<std::string> level, CancelToken cancel) override {
        if (cancelled(cancel)) return BackendResult::failure("aborted", "OCR aborted");
        // Without an image of the caller's the screen is read, which needs the screen permission.
        if ((!imagePath || imagePath->empty()) && !screenAllowed()) return screenDenied();
        return inner_->ocrImage(std::move(imagePath), crop, std::move(level), std::move(cancel));
    }
    BackendResult pixelRows(Dict opts, CancelToken cancel) override {
        if (cancelled(cancel)) return BackendResult::failure("aborted", "pixelRows aborted");
        const bool hasImage = opts.is_object() && opts.contains("image") &&
                              opts["image"].is_string() &&
                              !opts["image"].get<std::string>().empty();
        if (!hasImage && !screenAllowed()) return screenDenied();
        return inner_->pixelRows(std::move(opts), std::move(cancel));
    }

  private:
    bool screenAllowed() const {
        return policy_.screenCaptureAllowed() && policy_.checkScreenAccess();
    }
    static BackendResult screenDenied() {
        return BackendResult::failure("permission_denied", "Screen Recording permission denied");
    }
    const std::shared_ptr<TextRecognizerBackend> inner_;
    const Policy policy_;
};

}  // namespace

GuardedBackendPolicy::GuardedBackendPolicy(Check trust, Check screen, Check control, Check capture)
    : checkAxTrust(std::move(trust)),
      checkScreenAccess(std::move(screen)),
      axControlAllowed(std::move(control)),
      screenCaptureAllowed(std::move(capture)) {
    // A process without the system's services is trusted for nothing.
    if (!checkAxTrust)
        checkAxTrust = [] {
            platform::Accessibility* ax = platform::services().ax;
            return ax != nullptr && ax->isProcessTrusted();
        };
    if (!checkScreenAccess)
        checkScreenAccess = [] {
            platform::Permissions* permissions = platform::services().permissions;
            return permissions != nullptr && permissions->preflightScreenCaptureAccess();
        };
    if (!axControlAllowed) axControlAllowed = [] { return true; };
    if (!screenCaptureAllowed) screenCaptureAllowed = [] { return true; };
}

bool guardBlocksCombo(std::string_view combo) {
    // Every blocked text presses its chord, so comparing chords also catches the texts.
    auto chord = backends::pressedChord(combo);
    if (!chord) return false;
    const auto blocked = blockedChords();
    return std::find(blocked.begin(), blocked.end(), *chord) != blocked.end();
}

bool guardBlocksHeldKeys(std::string_view key) {
    auto held = backends::heldKeys(key);
    if (!held) return false;
    for (const backends::PressedChord& chord : blockedChords())
        if (chord.flags == held->flags &&
            std::find(held->keys.begin(), held->keys.end(), chord.keyCode) != held->keys.end())
            return true;
    return false;
}

GuardedBackend::GuardedBackend(const TrelBackend& inner, GuardedBackendPolicy policy)
    : inFlight_(std::make_shared<InputInFlight>()),
      capture_(std::make_shared<GuardedScreenCapture>(inner.capture(), policy)),
      input_(std::make_shared<GuardedInputDriver>(inner.input(), policy, inFlight_)),
      ax_(std::make_shared<GuardedAccessibility>(inner.ax(), policy, inFlight_)),
      app_(std::make_shared<GuardedAppControl>(inner.app(), policy)),
      ocr_(std::make_shared<GuardedTextRecognizer>(inner.ocr(), policy)) {}

}  // namespace trel::daemon
