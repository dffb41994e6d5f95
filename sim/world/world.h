#pragma once
// The simulated Mac's world: applications with their element trees, permissions, private
// symbols and the journal of what callers did. A plain model: not thread-safe (the Simulator
// guards it with one mutex), never sleeps, answers exactly what the world file says plus the
// attributes any Mac derives from a tree (children, parent, role, window, focus).

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/result.h"
#include "sim/world/activity/activity.h"
#include "sim/world/audio/audio_world.h"
#include "sim/world/capture/capture_streams.h"
#include "sim/world/events/event_records.h"
#include "sim/world/events/event_source.h"
#include "sim/world/events/user_input.h"
#include "sim/world/file_search/file_search.h"
#include "sim/world/journal.h"
#include "sim/world/keyboard/keyboard.h"
#include "sim/world/pasteboard/pasteboard.h"
#include "sim/world/screen/displays.h"
#include "sim/world/screen/recognizer.h"
#include "sim/world/screen/screen_capture.h"
#include "sim/world/screen/screen_content.h"
#include "sim/world/screen/system.h"
#include "sim/world/scripting/scripting.h"
#include "sim/world/stores/local_stores.h"
#include "sim/world/windows/window_server.h"

namespace trel::platform::sim::wire {
class Writer;
}

namespace trel::sim {

struct HierarchyEntry;

using platform::AXElement;
using platform::AXError;
using platform::AXValue;

inline constexpr std::string_view SEARCH_PREDICATE = "AXUIElementsForSearchPredicate";

// A chosen failure: every time, or only for the next `times` calls.
struct FailRule {
    AXError code = AXError::Failure;
    int64_t times = -1;  // -1: every time
};

// A declared consequence of an action or a set value, applied `after` seconds later (0: before
// the call answers). The declaration is validated at load and resolved when it applies, so it may
// name elements that only exist by then.
struct Effect {
    nlohmann::json decl;
    double after = 0;
};

// How an element lays out its text for "AXBoundsForRange": fixed-width cells from the top left of
// its frame, a new row after each line break (sim/world/accessibility/text_layout.cpp).
struct TextLayout {
    double advance = 0;     // width of one UTF-16 unit, points
    double lineHeight = 0;  // height of one row, points
};

struct Node {
    uint64_t id = 0;
    std::string name;  // the world file's "id"; empty when it has none
    std::optional<uint64_t> parent;
    std::vector<uint64_t> children;
    std::string role, subrole;
    std::map<std::string, AXValue, std::less<>> attributes;
    std::set<std::string, std::less<>> settable;
    std::vector<std::string> actions;
    std::map<std::string, std::vector<Effect>, std::less<>> onAction;
    std::map<std::string, std::vector<Effect>, std::less<>> onSet;
    std::map<std::string, AXValue, std::less<>> parameterized;
    std::optional<FailRule> fail;                            // the whole element
    std::map<std::string, FailRule, std::less<>> failNames;  // by attribute or action name
    std::map<std::string, FailRule, std::less<>> failCalls;  // by platform call name
    int64_t multiExtra = 0;  // a malformed multiple-attribute answer: this many values more
    // Answers the search predicate from its subtree, by the parameter
    // (sim/world/accessibility/search_predicate.cpp).
    bool searchPredicate = false;
    double latencyMs = 0;  // added to its application's for every call on it
    std::optional<int64_t> windowNumber;
    int64_t layer = 0;  // a window's layer in the window server's list
    // Where a set AXPosition or AXSize lands against the value asked for (points; x, y for a
    // position, width, height for a size).
    std::optional<platform::AXPoint> drift;
    std::optional<TextLayout> textLayout;
    nlohmann::json
        hierarchy;  // shapes of its bulk-copy answer (sim/world/accessibility/hierarchy.cpp)
    std::shared_ptr<const WindowImage>
        image;  // a window's content (sim/world/screen/screen_content.cpp)
    std::shared_ptr<const HoverRule> hover;  // what resting the pointer on it brings up
    // Effects of mouse and scroll-wheel events posted to the process
    // (sim/world/events/posted_events.cpp).
    std::map<std::string, std::vector<Effect>, std::less<>> onEvent;
};

struct App {
    pid_t pid = 0;
    std::string bundleId, name, bundlePath, executablePath;
    std::string policy = "regular";
    bool hidden = false;
    bool running = true;
    double latencyMs = 0;
    bool unresponsive = false;
    std::optional<FailRule> failAll;  // every call on any element of the app
    std::map<uint64_t, Node> nodes;   // id 0: the application element
    std::optional<uint64_t> focused, focusedWindow, mainWindow;
    nlohmann::json source;             // its world-file object, to launch it again after a quit
    RecordState records;               // how it takes the window server's event records
    WorkspaceBehaviour workspace;      // how it takes activation, open and quit requests
    std::optional<double> launchDate;  // seconds since 1970; none: the workspace gives none
    std::vector<Effect> onQuit;        // what a polite quit request brings up (a dialog, a sheet)
    std::vector<Effect> onLaunch;      // what it does once launched (windows it shows late)
    nlohmann::json info;               // its bundle's information dictionary; null: none
};

struct PermissionState {
    bool state = false;    // what a preflight answers
    bool request = false;  // what a request answers
    bool after = false;    // the state once a request was made
};

struct Permissions {
    bool accessibility = true;
    PermissionState screen, input;
    int64_t microphone = 0;
};

struct SymbolTable {
    std::vector<std::string> defaults;
    std::map<std::string, std::vector<std::string>> images;
    std::map<std::string, std::string> constants;
};

// An answer to one accessibility call.
struct Reply {
    AXError error = AXError::Success;
    AXValue value;
    bool ok() const { return error == AXError::Success; }
};

class World {
  public:
    // A world from its JSON form (sim/README.md). Errors name the offending place.
    static Result<World> load(const nlohmann::json& j);
    static Result<World> loadText(std::string_view text);
    // Replaces everything but the journal, the clock and the element id counter (so elements of
    // the old world never alias new ones).
    Result<void> replaceWith(const nlohmann::json& j);

    // The time (seconds, the Simulator's time base) for journal entries and delayed effects;
    // applies the delayed effects that are due. Never goes back.
    void advanceTo(double now);
    // Display-reconfiguration notices onto the activity feed.
    void flushDisplayNotices();
    // When the next delayed effect is due, if any.
    std::optional<double> nextDue() const;
    // Applies the effects now, or once their `after` has passed (an effect of an application that
    // quits goes with it).
    void schedule(const std::vector<Effect>& effects, const AXElement& origin);
    double now() const { return now_; }

    // Lookups.
    App* app(pid_t pid);
    App* appByBundle(std::string_view bundleId);
    App* runningApp(pid_t pid);
    std::optional<AXElement> elementNamed(std::string_view name) const;
    // The node of a live element of a running application; nullptr otherwise.
    Node* node(const AXElement& e);
    std::string nameOf(const AXElement& e);
    pid_t front() const { return front_; }
    const std::vector<std::unique_ptr<App>>& apps() const { return apps_; }
    Permissions& permissions() { return permissions_; }
    const SymbolTable& symbols() const { return symbols_; }
    Journal& journal() { return journal_; }
    UserInput& userInput() { return userInput_; }
    EventSourceWorld& eventSource() { return eventSource_; }
    const DisplayWorld& displays() const { return displays_; }
    DisplayWorld& displays() { return displays_; }
    const SystemWorld& system() const { return system_; }
    KeyboardWorld& keyboard() { return keyboard_; }
    ActivityFeed& activity() { return activity_; }
    PasteboardWorld& pasteboard() { return pasteboard_; }
    const RecognizerWorld& recognizer() const { return recognizer_; }
    LocalStores& stores() { return stores_; }
    const FileSearchWorld& fileSearch() const { return fileSearch_; }
    ScriptingWorld& scripting() { return scripting_; }
    AudioWorld& audio() { return audio_; }

    // The running application whose element a hit test from the system-wide element finds.
    std::optional<pid_t> appAt(double x, double y);

    // Accessibility calls, answered as the platform would; `caller` is the calling process (for
    // the journal). Per-call failures are keyed by the platform call's name.
    Reply copyAttributeValue(const AXElement& e, std::string_view attribute);
    Reply copyMultipleAttributeValues(const AXElement& e, const std::vector<std::string>& names,
                                      bool stopOnError);
    Reply copyAttributeNames(const AXElement& e);
    Reply getAttributeValueCount(const AXElement& e, std::string_view attribute);
    Reply copyAttributeValues(const AXElement& e, std::string_view attribute, int64_t index,
                              int64_t maxValues);
    Reply isAttributeSettable(const AXElement& e, std::string_view attribute);
    Reply setAttributeValue(const AXElement& e, std::string_view attribute, const AXValue& value,
                            pid_t caller);
    Reply copyParameterizedAttributeNames(const AXElement& e);
    Reply copyParameterizedAttributeValue(const AXElement& e, std::string_view attribute,
                                          const AXValue& parameter, pid_t caller = 0);
    Reply copyActionNames(const AXElement& e);
    Reply performAction(const AXElement& e, std::string_view action, pid_t caller);
    Reply copyElementAtPosition(const AXElement& from, double x, double y);
    Reply getWindow(const AXElement& e);
    // The private bulk hierarchy copy of a subtree (sim/world/accessibility/hierarchy.cpp).
    Reply copyHierarchy(const AXElement& root, const std::vector<std::string>& names,
                        const AXValue& options);
    // The same answer written straight onto the compact wire as a whole answer (`written`), or
    // the error of a call that failed; nothing written for the answers a node bends out of
    // shape, which copyHierarchy builds.
    std::optional<AXError> writeHierarchy(const AXElement& root,
                                          const std::vector<std::string>& names,
                                          const AXValue& options, platform::sim::wire::Writer& w,
                                          bool* written);

    // The window server's window list, front to back (sim/world/windows/window_server.cpp).
    AXValue windowList(uint32_t options, uint32_t relativeTo);
    // The front-most on-screen window of that list whose bounds contain the point, as the window
    // server hit-tests a mouse event; no failure rule applies (sim/world/events/event_fields.cpp).
    std::optional<uint32_t> windowNumberAt(double x, double y);

    // Changes made by the control interface (tests) or by effects; not journaled.
    Result<void> setAttributes(const AXElement& e, const nlohmann::json& attrs);
    Result<void> setFront(pid_t pid);
    Result<void> quit(pid_t pid);
    // The workspace's polite quit request: its effects, then the quit unless the application
    // refuses (sim/world/activity/activity_ops.cpp). Whether it was sent (false: not running).
    bool askToQuit(pid_t pid);
    // Launches an application: a full world-file app object, or {"bundleId"} (optionally with a
    // new "pid") of one that quit or was declared with "running": false.
    Result<pid_t> launch(const nlohmann::json& request);
    Result<void> setPermissions(const nlohmann::json& j);

    // A mouse or scroll-wheel event posted to a process: the effects of the element under its
    // location that takes its kind (sim/world/events/posted_events.cpp).
    void eventPosted(pid_t to, const nlohmann::json& event);
    // A key-down without text or Command reaching the application's focused element: the effects
    // of the nearest of it and its ancestors that names the key; false when none does.
    bool keyPosted(pid_t to, uint16_t keyCode);

    // Screen content (sim/world/screen/screen_content.cpp). The pointer moved (posted event or
    // user): hover rules leave and enter; they show once the pointer has rested long enough.
    void pointerMoved();
    // The image of an on-screen window by number; nothing without one or without permission.
    std::optional<platform::Image> windowImage(uint32_t windowNumber);
    // What the world's recognizer reads in an image: the declared reads of the window image with
    // these bytes, or of a recent capture of the screen with them; null when none has them or it
    // declares nothing.
    nlohmann::json readsOf(std::string_view png);
    // A capture of a screen rectangle (global points) from the windows the window list gives for
    // `options` relative to `relativeTo`, remembered for readsOf
    // (sim/world/screen/screen_capture.cpp). Nothing without permission, for an empty rectangle or
    // one off every display.
    std::optional<platform::Image> screenImage(const platform::AXRect& rect, uint32_t options,
                                               uint32_t relativeTo);
    // What a display area shows now, without the windows of `excluded`, scaled to
    // `width` x `height` pixels (sim/world/screen/screen_capture.cpp). Nothing when it shows
    // nothing.
    std::optional<FramePixels> displayPixels(const platform::AXRect& area,
                                             const std::set<pid_t>& excluded, int64_t width,
                                             int64_t height);
    // What displayPixels composes, taken without composing it: composeFrame(scene) makes the
    // same pixels later, without the world lock.
    FrameScene frameScene(const platform::AXRect& area, const std::set<pid_t>& excluded,
                          int64_t width, int64_t height);
    CaptureWorld& capture() { return capture_; }

    // The journal entry for something a caller did, with the time and caller filled in.
    void record(pid_t caller, nlohmann::json entry);

    // Element designation in journal entries and control answers: {"element":name,"ref":[pid,id]}.
    nlohmann::json describe(const AXElement& e);

    // Accessibility notifications (sim/world/accessibility/ax_notifications.cpp): one goes on the
    // activity feed as {"kind":"ax","pid","e","name"} for the observers of the element's
    // application.
    void announce(const AXElement& e, std::string_view notification);
    // An observer's registration, answered as the platform does: the system-wide element is an
    // illegal argument, a dead element invalid; failures chosen by "addNotification" or
    // "removeNotification". Journaled when accepted; the registrations themselves are the
    // caller's to keep.
    Reply observeNotification(const AXElement& e, std::string_view notification, bool add,
                              pid_t caller);

    // The control op "world.onRequest": effects that run once, as the accessibility request they
    // wait for reaches the application, before it is answered
    // (sim/world/accessibility/request_traps.cpp).
    Result<void> armRequestTrap(const nlohmann::json& request);
    // An accessibility request about to be answered: runs the traps it completes.
    void requestReached(const AXElement& e);

  private:
    struct Pending {
        Effect effect;
        AXElement origin;
    };
    // Effects waiting for an accessibility request: about one element (`id`), or about any
    // element of the application; `skip` matching requests go by first.
    struct RequestTrap {
        pid_t pid = 0;
        std::optional<uint64_t> id;
        int64_t skip = 0;
        std::vector<Effect> effects;
    };
    struct Loader;

    // Errors that stop a call before it reaches the operation: dead element, chosen failures.
    std::optional<AXError> gate(const AXElement& e, std::string_view call);
    std::optional<AXError> failFor(Node& n, std::string_view name);
    // The search predicate of one element, with its parameter journaled.
    Reply answerSearchPredicate(const AXElement& e, Node& n, const AXValue& parameter,
                                pid_t caller);
    Reply readAttribute(App* app, Node* n, const AXElement& e, std::string_view attribute);
    // The hierarchy copy's entries, in answer order, to `emit`; the error of a call that failed.
    std::optional<AXError> hierarchyEntries(
        const AXElement& root, const std::vector<std::string>& names, const AXValue& options,
        const std::function<void(const AXValue& key, HierarchyEntry& entry)>& emit,
        bool* notDictionary);
    std::optional<Reply> derived(App* app, Node* n, const AXElement& e, std::string_view attribute);
    std::vector<std::string> attributeNamesOf(App* app, Node* n, const AXElement& e);
    std::optional<uint64_t> windowOf(App& app, uint64_t id);
    std::optional<uint64_t> focusedWindowOf(App& app);
    std::optional<AXElement> hitIn(App& app, uint64_t id, double x, double y);
    // The element of an open menu under the point (menus float above every window).
    std::optional<AXElement> hitInOpenMenus(App& app, uint64_t id, double x, double y);
    // The element a hit test finds, and its application; no failure rule is consulted.
    std::optional<std::pair<App*, AXElement>> findHit(const AXElement& from, double x, double y);
    // The window list as windowList builds it, without the world's failing calls.
    AXValue listWindows(uint32_t options, uint32_t relativeTo);
    // Applies a hover rule whose rest time has passed (sim/world/screen/screen_content.cpp).
    void settleHover();
    void apply(const Effect& effect, const AXElement& origin);
    Result<void> applyVerb(const nlohmann::json& decl, const AXElement& origin);
    // Removed elements are announced destroyed, except when undoing an add that never appeared.
    enum class Announce : bool { No, Yes };
    Result<void> removeSubtree(App& app, uint64_t id, Announce announce = Announce::Yes);
    // What a changed attribute of `n` announces (sim/world/accessibility/ax_notifications.cpp).
    void announceChange(const AXElement& e, const Node& n, std::string_view attribute,
                        const AXValue& value);
    void forgetNames(App& app);
    Result<AXValue> decodeNamed(const nlohmann::json& value, const std::string& path);
    Result<App*> addNodeFromEffect(const nlohmann::json& nodeJSON, const AXElement& parent,
                                   std::optional<size_t> at);

    std::vector<std::unique_ptr<App>> apps_;  // launch order
    pid_t front_ = 0;
    // What the system-wide element names as the focused application when it differs from the
    // front application (the workspace's); 0: no value.
    std::optional<pid_t> axFront_;
    Permissions permissions_;
    UserInput userInput_;
    EventSourceWorld eventSource_;
    DisplayWorld displays_;
    WindowServerWorld windowServer_;
    SystemWorld system_;
    KeyboardWorld keyboard_;
    ActivityFeed activity_;
    PasteboardWorld pasteboard_;
    RecognizerWorld recognizer_;
    LocalStores stores_;
    FileSearchWorld fileSearch_;
    ScriptingWorld scripting_;
    AudioWorld audio_;
    HoverState hover_;
    CaptureMemory captures_;
    CaptureWorld capture_;
    SymbolTable symbols_;
    std::unordered_map<std::string, AXElement> names_;
    uint64_t nextId_ = 1;
    double now_ = 0;
    std::multimap<double, Pending> pending_;
    std::vector<RequestTrap> traps_;
    Journal journal_;
};

}  // namespace trel::sim
