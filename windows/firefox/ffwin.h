#pragma once
// `ffwin <op>`: works in a Firefox window while Firefox stays in the background. One JSON request
// on stdin, one JSON reply line on stdout, exit status 0 in success and failure alike. Elements
// and windows change through accessibility writes and actions only; keys go to the Firefox
// process after a synthetic focus record and a proof that its keyboard focus lies in the window.
// Refusals are {"ok": false, "error": word, …}. Main thread only: the ops wait by running the main
// run loop, so that activations are recorded meanwhile.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/observer_token.h"

namespace trel::windows::firefox {

inline constexpr std::array<std::string_view, 4> FF_BUNDLES = {
    "org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition", "org.mozilla.nightly",
    "org.mozilla.firefoxbeta"};
inline constexpr size_t FF_REQUEST_MAX_BYTES = 256000;
inline constexpr float FF_MESSAGING_TIMEOUT_S = 2.0f;

// ---- the frame ---------------------------------------------------------------------------------

// Serves the subcommand over the whole of `stdinText` (read by the caller, at most one byte over
// the limit kept); answers the reply object.
nlohmann::json firefoxWindowReply(std::string_view op, std::string_view stdinText);
// Reads stdin to its end, keeping at most FF_REQUEST_MAX_BYTES + 1 bytes, and prints the reply.
void runFirefoxWindow(std::string_view op);

// A value or the failure reply that ends the op.
template <class T>
struct FF {
    std::optional<T> value;
    nlohmann::json failure;
    FF(T v) : value(std::move(v)) {}  // NOLINT
    FF(nlohmann::json f, int) : failure(std::move(f)) {}
    explicit operator bool() const { return value.has_value(); }
    T& operator*() { return *value; }
    T* operator->() { return &*value; }
};

// {"ok": false, "error": word} with the extra keys laid over it.
nlohmann::json ffFail(std::string_view word,
                      const nlohmann::json& extra = nlohmann::json::object());
template <class T>
FF<T> ffRefuse(std::string_view word, const nlohmann::json& extra = nlohmann::json::object()) {
    return FF<T>(ffFail(word, extra), 0);
}

struct FFWindow {
    platform::AXElement element;
    uint32_t id = 0;
};
// The window the request's "windowId" names, checked against the window server and the pid's
// accessibility windows.
FF<FFWindow> ffWindow(pid_t pid, const nlohmann::json& request);
// {"frontPid", "frontName", "firefoxFocusedWindow" (when Firefox reports a focused window)}.
nlohmann::json ffFocus(pid_t pid);

// Records the pids of the applications activated while it lives (delivered while the main run
// loop runs).
class FFActivations {
  public:
    FFActivations();
    nlohmann::json pids() const;

  private:
    std::shared_ptr<std::vector<pid_t>> pids_;
    std::shared_ptr<platform::ObserverToken> token_;
};

// Runs the main run loop until `seconds` have passed.
void ffWait(double seconds);
// A JSON number's value (Booleans and texts are not numbers).
std::optional<double> ffNumber(const nlohmann::json& request, const char* key);
// A number's integer part when it fits 64 bits.
std::optional<int64_t> ffInteger(const nlohmann::json& request, const char* key);

// ---- page tree access --------------------------------------------------------------------------

// The last two are read so that a field's secrecy is decided from all its names.
inline constexpr std::array<std::string_view, 13> FF_ATTRS{
    "AXRole",
    "AXSubrole",
    "AXTitle",
    "AXDescription",
    "AXDOMIdentifier",
    "AXValue",
    "AXPlaceholderValue",
    "AXEnabled",
    "AXChildren",
    "AXFocused",
    "AXURL",
    "AXHelp",
    "AXTitleUIElement",
};
inline constexpr std::array<std::string_view, 4> FF_TEXT_ROLES = {"AXTextField", "AXTextArea",
                                                                  "AXSearchField", "AXComboBox"};
inline constexpr int64_t FF_SEARCH_LIMIT = 600;
inline constexpr int64_t FF_TABS_DEPTH = 4;
inline constexpr int64_t FF_PANELS_DEPTH = 3;
inline constexpr int64_t FF_URLBAR_DEPTH = 5;
inline constexpr int64_t FF_WEB_AREA_DEPTH = 6;

using FFAttrs = platform::AXDictionary;
using FFPath = std::vector<int64_t>;

struct FFFound {
    platform::AXElement element;
    FFAttrs attrs;
    FFPath path;
};

FFAttrs ffRead(const platform::AXElement& element);
// The text of an attribute of a map (as stringOf); nothing when absent.
std::optional<std::string> ffText(const FFAttrs& attrs, std::string_view name);
std::vector<platform::AXElement> ffChildren(const FFAttrs& attrs);
bool ffIsTextRole(std::string_view role);
// Whether the element of a map is a secure field or a text field whose names (title,
// description, help, placeholder, caption) mark it secret; the caption costs up to two counted
// requests, asked only when nothing else decides.
bool ffIsSecret(const FFAttrs& attrs);

// Breadth-first below `root` (never the root itself) for at most FF_SEARCH_LIMIT elements, to
// `maxDepth` levels.
std::optional<FFFound> ffFind(const platform::AXElement& root, int64_t maxDepth,
                              std::string_view domId);
std::optional<FFFound> ffFindWebArea(const platform::AXElement& root, int64_t maxDepth);
std::optional<FFFound> ffWebArea(const platform::AXElement& window);
std::optional<int64_t> ffTabCount(const platform::AXElement& window);
std::string ffURL(const FFAttrs& attrs);
std::string ffSignature(const FFAttrs& attrs);
std::string ffPathText(const FFPath& path);
// Decimal pieces between "." (empty pieces dropped); nothing for no pieces or one that is no
// 64-bit decimal integer.
std::optional<FFPath> ffParsePath(std::string_view text);

struct FFResolved {
    platform::AXElement element;
    FFAttrs attrs;
};
FF<FFResolved> ffResolve(const FFWindow& window, const nlohmann::json& request);

// ---- the ops -----------------------------------------------------------------------------------

nlohmann::json ffWindows(pid_t pid);
nlohmann::json ffPlace(pid_t pid, const nlohmann::json& request);
nlohmann::json ffElementAction(std::string_view op, pid_t pid, const nlohmann::json& request);
nlohmann::json ffSnapshot(pid_t pid, const nlohmann::json& request);
nlohmann::json ffKey(pid_t pid, const nlohmann::json& request);
nlohmann::json ffNavigate(pid_t pid, const nlohmann::json& request);
nlohmann::json ffOpen(pid_t pid);
nlohmann::json ffClose(pid_t pid, const nlohmann::json& request);

std::optional<uint16_t> ffKeyCode(std::string_view name);

}  // namespace trel::windows::firefox
