#pragma once
// The names of the simulated Mac's wire protocol, shared by the client (platform/sim) and the
// world (sim/world) so the two cannot drift. One request is one JSON object on one line with an
// "op"; one answer is one JSON object on one line.

#include <cstdint>
#include <string_view>

namespace trel::platform::sim {

// Accessibility. Each carries "e" (the element as [pid,id]) and "t" (the messaging time-out in
// force, seconds) and answers {"err":<AXError code>,"v":<value>}.
inline constexpr std::string_view OP_AX_TRUSTED = "ax.trusted";  // {"prompt":bool} -> {"v":bool}
inline constexpr std::string_view OP_AX_GET = "ax.get";          // "a"
inline constexpr std::string_view OP_AX_MULTI = "ax.multi";      // "names", "stop"
inline constexpr std::string_view OP_AX_NAMES = "ax.names";
inline constexpr std::string_view OP_AX_COUNT = "ax.count";        // "a"
inline constexpr std::string_view OP_AX_VALUES = "ax.values";      // "a", "i", "n"
inline constexpr std::string_view OP_AX_SETTABLE = "ax.settable";  // "a"
inline constexpr std::string_view OP_AX_SET = "ax.set";            // "a", "v"
inline constexpr std::string_view OP_AX_PARAM_NAMES = "ax.pnames";
inline constexpr std::string_view OP_AX_PARAM = "ax.param";  // "a", "p"
inline constexpr std::string_view OP_AX_ACTIONS = "ax.actions";
inline constexpr std::string_view OP_AX_PERFORM = "ax.perform";  // "a"
inline constexpr std::string_view OP_AX_HIT = "ax.hit";          // "x", "y"
// An observer's registration of a notification on "e": "name", "add" (false: removal) ->
// {"err":…}. What applications announce comes on the activity feed, kind "ax".
inline constexpr std::string_view OP_AX_OBSERVE = "ax.observe";
// The private window-number call: "e", "t" -> {"err":…,"v":<window number>}.
inline constexpr std::string_view OP_AX_GET_WINDOW = "ax.window";
// The private bulk hierarchy copy: "e", "t", "names", "o" (the options, a value) ->
// {"err":…,"v":<the answer, usually a keyed dictionary>}.
inline constexpr std::string_view OP_AX_HIERARCHY = "ax.hierarchy";
// As ax.get, and when the value is an element of an application that runs, "app": that
// application's entry in the workspace's listing (the compact wire's get-app op reads the same).
inline constexpr std::string_view OP_AX_GET_APP = "ax.getApp";

// Workspace: -> {"apps":[{pid, bundleId, name, bundlePath, executablePath, policy, active,
// hidden}]} in launch order.
inline constexpr std::string_view OP_WS_APPS = "ws.apps";
// One pid's running application: "pid" -> {"app": <its entry in the listing>}, or {} when no
// application of that pid runs. The compact wire's app op reads the same.
inline constexpr std::string_view OP_WS_APP = "ws.app";
// The window server's window list: "options", "relative" (a window number) -> {"v":[rows]}; no
// "v" when the window server cannot be asked.
inline constexpr std::string_view OP_WS_WINDOWS = "ws.windows";

// Permissions: "kind" is "screen" or "input" (preflight and request) or "microphone" (preflight).
inline constexpr std::string_view OP_PERM_PREFLIGHT = "perm.preflight";  // -> {"v":bool|int}
inline constexpr std::string_view OP_PERM_REQUEST = "perm.request";      // -> {"v":bool}

// Private symbols.
// -> {"default":[names], "images":{path:[names]}, "constants":{name:text}}
inline constexpr std::string_view OP_SYM_TABLE = "sym.table";
inline constexpr std::string_view OP_SYM_PSN = "sym.psn";  // "pid" -> {"err":int,"v":[high,low]}
// "psn":[high,low], "bytes":<hex> -> {"v":int}
inline constexpr std::string_view OP_SYM_POST_RECORD = "sym.postRecord";
inline constexpr std::string_view OP_SYM_POST_TO_PID = "sym.postToPid";  // "pid", "event"

// The event system: an empty event -> {"v":{"location":[x,y]}}; the seconds since the last event
// of a kind: "state", "type" -> {"v":seconds}.
inline constexpr std::string_view OP_EV_CREATE = "ev.create";
inline constexpr std::string_view OP_EV_SINCE = "ev.since";
// The event-source state (sim/world/events/event_source.h): the modifier flags of a state: "state"
// ->
// {"v":flags}; the count of events of a type: "state", "type" -> {"v":n} (wraps at 2^32); whether
// Secure Event Input is on -> {"v":bool}.
inline constexpr std::string_view OP_EV_FLAGS = "ev.flags";
inline constexpr std::string_view OP_EV_COUNTER = "ev.counter";
inline constexpr std::string_view OP_EV_SECURE = "ev.secure";

// Keyboard input sources: the current ASCII-capable layout -> {"v":<layout data>,"gen":n} (no
// "v" without one); the count of input-source changes -> {"v":n}.
inline constexpr std::string_view OP_TIS_LAYOUT = "tis.layout";
inline constexpr std::string_view OP_TIS_GENERATION = "tis.gen";
// An event posted to a process through the public post-to-process call: "pid", "event" -> {}.
inline constexpr std::string_view OP_EV_POST_TO_PID = "ev.postToPid";
// An event posted into the event stream (CGEventPost): "tap", "event" -> {}. A mouse-moved event
// moves the pointer.
inline constexpr std::string_view OP_EV_POST = "ev.post";
// A new event source: "state" -> {"v":{"id":n,"failing":[event types that cannot be created from
// it]}}, no "v" when the system refuses one; its user data: "id", "data" -> {}.
inline constexpr std::string_view OP_EV_SOURCE_CREATE = "ev.sourceCreate";
inline constexpr std::string_view OP_EV_SOURCE_USER_DATA = "ev.sourceUserData";
// A window's image (CGWindowListCreateImage): "options", "window", "imageOptions" ->
// {"v":{"w","h","png":<base64>}}, no "v" when nothing can be captured.
inline constexpr std::string_view OP_WS_IMAGE = "ws.image";
// A rectangle of the screen (CGWindowListCreateImage with a rectangle): "rect" [x,y,w,h] global
// points, "options", "window", "imageOptions" -> {"v":{"w","h","png":<base64>}}, no "v" when
// nothing can be captured.
inline constexpr std::string_view OP_WS_SCREEN_IMAGE = "ws.screenImage";
// The world's text recognizer: "png" (base64) -> {"v":[{"text","confidence","box":[x,y,w,h]}]},
// {"error":<word>} for a failed request, or {"engine":"real"} when the world leaves the image to
// the real engine.
inline constexpr std::string_view OP_OCR_RECOGNIZE = "ocr.recognize";
inline constexpr std::string_view OP_OCR_LANGUAGES = "ocr.languages";
inline constexpr std::string_view OP_SYS_PREFERRED_LANGUAGES = "sys.preferredLanguages";

// Displays. "kind" "active" or "online", "max" (0: the count only) ->
// {"err":<CGError>,"count":n,"ids":[…]}; the main display -> {"v":id}; one fact of a display:
// "id", "what" (bounds, active, asleep, builtin, mirrors, vendor, model, serial, unit, uuid) ->
// {"v":…}, no "v" for a display without a UUID; the screen objects -> {"v":[{frame, visible, name,
// scale, description}]}.
inline constexpr std::string_view OP_CG_DISPLAY_LIST = "cg.displays";
inline constexpr std::string_view OP_CG_MAIN_DISPLAY = "cg.main";
inline constexpr std::string_view OP_CG_DISPLAY = "cg.display";
inline constexpr std::string_view OP_NS_SCREENS = "ns.screens";
// Private virtual displays (sim/world/screen/display_ops.cpp). A class by "name" -> {"v":bool,
// "nsobject":bool}; a display from its descriptor fields -> {"h":handle} or {"h":null} (nil);
// a mode "width", "height", "refreshRate" -> {"v":bool}; "applySettings:" "h", "modes",
// "hiDPI" -> {"v":bool}; the "displayID" key "h" -> {"v":<wire value>}, no "v" for none; the
// object released "h" -> {}. Terminations come on the activity feed (kind
// "virtual-display-terminated", "h").
inline constexpr std::string_view OP_VD_CLASS = "vd.class";
inline constexpr std::string_view OP_VD_CREATE = "vd.create";
inline constexpr std::string_view OP_VD_MODE = "vd.mode";
inline constexpr std::string_view OP_VD_APPLY = "vd.apply";
inline constexpr std::string_view OP_VD_ID = "vd.id";
inline constexpr std::string_view OP_VD_RELEASE = "vd.release";
inline constexpr std::string_view FEED_VIRTUAL_DISPLAY_TERMINATED = "virtual-display-terminated";
// Display-configuration transactions (sim/world/screen/displays.cpp): "step" "begin" -> {"err",
// "c"}; "origin" "c", "id", "x", "y" -> {"err"}; "complete" "c", "option" -> {"err"}; "cancel" "c"
// ->
// {"err"}. Reconfiguration notices come on the activity feed (kind "display-reconfigured", "id",
// "flags"). The pointer moved without an event: "x", "y" -> {"err"}; mouse and pointer tied
// again or not: "v" -> {"err"}.
inline constexpr std::string_view OP_CG_CONFIG = "cg.config";
inline constexpr std::string_view FEED_DISPLAY_RECONFIGURED = "display-reconfigured";
inline constexpr std::string_view OP_CG_WARP = "cg.warp";
inline constexpr std::string_view OP_CG_ASSOCIATE = "cg.associate";
// Kernel state by name: "name" -> {"v":integer}, no "v" for an unknown name.
inline constexpr std::string_view OP_SYS_SYSCTL = "sys.sysctl";

// Workspace control and the activity feed (sim/world/activity/activity_ops.cpp). Activation: "pid",
// "options" -> {"v":bool}; opening an application: "path", "activates" -> {"pid"} or {"error"}
// (answered once the application has opened); signal 0: "pid" -> {"v":0 or an errno}; a
// distributed notification: "name", "object" (text or null), "immediate"; the feed of what
// happened since a sequence number: "since" -> {"last":n,"events":[{"seq","kind",…}]}, kinds
// "activate" ("pid"), "notification" ("name","object"), "input" ("type","keyCode","flags"), "ax"
// ("pid","e","name": an accessibility notification);
// whether a listen-only event tap may be created -> {"v":bool}.
inline constexpr std::string_view OP_WS_ACTIVATE = "ws.activate";
inline constexpr std::string_view OP_WS_OPEN = "ws.open";
inline constexpr std::string_view OP_WS_PROBE = "ws.probe";
// The installed application of a bundle identifier: "bundleId" -> {"v": bundle path} or no "v";
// hiding a running application: "pid" -> {"v":bool}. Opening also takes "hides" and
// "addsToRecentItems" (recorded with the open).
inline constexpr std::string_view OP_WS_URL = "ws.url";
// Opening also takes "createsNewInstance" and "arguments" (a list of texts), and "urls" (file
// paths opened with the application). The information dictionary of the bundle at "path" ->
// {"v": object} or no "v".
inline constexpr std::string_view OP_WS_BUNDLE_INFO = "ws.bundleInfo";
inline constexpr std::string_view OP_WS_HIDE = "ws.hide";
// Asking a running application to quit: "pid" -> {"v": whether the request was sent}; ending it
// by force: "pid" -> {"v": the answer}. The workspace's screens-did-wake notice comes on the
// activity feed (kind "screens-wake").
inline constexpr std::string_view OP_WS_TERMINATE = "ws.terminate";
inline constexpr std::string_view OP_WS_FORCE_TERMINATE = "ws.forceTerminate";
inline constexpr std::string_view FEED_SCREENS_WAKE = "screens-wake";
inline constexpr std::string_view OP_NC_POST = "nc.post";
inline constexpr std::string_view OP_FEED_POLL = "feed.poll";
inline constexpr std::string_view OP_EV_TAP = "ev.tap";

// The general pasteboard -> {"v":{"changeCount":n,"types":[…],"items":n}}; the control op that
// replaces it: "pasteboard" (the world file's form).
inline constexpr std::string_view OP_PB_STATE = "pb.state";
// The text of the first item's plain-text type -> {"v": text}, or no "v".
inline constexpr std::string_view OP_PB_STRING = "pb.string";
inline constexpr std::string_view OP_WORLD_PASTEBOARD = "world.pasteboard";

// The event store (sim/README.md, "Calendars, reminders and contacts"). "entity" is 0 (events) or
// 1 (reminders). The status -> {"v":n}; an access request: "entity", "full" (the full-access call)
// -> {} once answered, {"never":true} for one that is never answered; the calendars -> {"v":[…]};
// the default calendar -> {"v":{…}}, no "v" without one; events: "start", "end" (seconds since
// the epoch), "calendars" (identifiers; absent: all) -> {"v":[…]}; reminders: "calendars",
// "incomplete" -> {"v":[…]} once fetched, or {"never":true}; saving: "event" or "reminder" ->
// {"v":{"eventId","itemId"}} or {"error":<localized description>}.
inline constexpr std::string_view OP_EK_STATUS = "ek.status";
inline constexpr std::string_view OP_EK_REQUEST = "ek.request";
inline constexpr std::string_view OP_EK_CALENDARS = "ek.calendars";
inline constexpr std::string_view OP_EK_DEFAULT = "ek.default";
inline constexpr std::string_view OP_EK_EVENTS = "ek.events";
inline constexpr std::string_view OP_EK_REMINDERS = "ek.reminders";
inline constexpr std::string_view OP_EK_SAVE_EVENT = "ek.saveEvent";
inline constexpr std::string_view OP_EK_SAVE_REMINDER = "ek.saveReminder";
// The contacts store: the status -> {"v":n}; a fetch: "predicate" ("email", "phone", "name"),
// "text" -> {"v":[…]} or {"error":<localized description>}; a label in the user's language:
// "label" -> {"v":text}.
inline constexpr std::string_view OP_CN_STATUS = "cn.status";
inline constexpr std::string_view OP_CN_FETCH = "cn.fetch";
inline constexpr std::string_view OP_CN_LABEL = "cn.label";
// A contacts access request -> {} once answered, {"never":true} for one never answered.
inline constexpr std::string_view OP_CN_REQUEST = "cn.request";
// The date, time zone and system version -> {"v":{"now" (absent: the real time), "timeZone",
// "os":[major, minor, patch]}}.
inline constexpr std::string_view OP_SYS_SETTINGS = "sys.settings";

// Spotlight (sim/README.md, "File search"). Parsing: "query" -> {"v":bool}; starting: "query",
// "scopes", "sort", "batching" -> {"v":bool}; the end of gathering: "query" -> {} once gathering
// finished, {"never":true} when it never does; the results: "query", "sort", "finished" (whether
// gathering had finished) -> {"v":[{"attributes":{name:value}} or null (not an item), …]}, each
// value {"text"}, {"number"}, {"date"} (seconds since the epoch) or {"other":true}.
inline constexpr std::string_view OP_MD_PARSE = "md.parse";
inline constexpr std::string_view OP_MD_START = "md.start";
inline constexpr std::string_view OP_MD_GATHER = "md.gather";
inline constexpr std::string_view OP_MD_RESULTS = "md.results";

// Apple Events (sim/README.md, "Scripted applications"). The permission probe: "bundleId" ->
// {"v": code}, answered after the application's probe delay; a script run by the script tool's
// stand-in: "script" (the whole text) -> {"status", "out", "err", "delayMs"}: the stand-in waits
// delayMs before it writes and exits.
inline constexpr std::string_view OP_AE_PERMISSION = "ae.permission";
inline constexpr std::string_view OP_AS_RUN = "as.run";
// Control: replaces the stores and the clock: "eventStore", "contacts", "clock" (each optional,
// the world file's form).
inline constexpr std::string_view OP_WORLD_STORES = "world.stores";

// Screen capture streams (sim/README.md, "Screen capture streams"). Each answers {"error":
// {"domain","code","message"}} when the framework fails and {"pending":true} when it never
// completes. "cap.content" -> {"displays":[{"id","w","h"}],"apps":[{"pid","bundleId","name"}]};
// "cap.output" -> {}; "cap.start": "display", "excluded" (pids), "config" -> {"stream": id};
// "cap.frames": "stream" -> {"frames":[{"attachments", "image"}], "stopped": error};
// "cap.stop": "stream" -> {}.
inline constexpr std::string_view OP_CAP_CONTENT = "cap.content";
inline constexpr std::string_view OP_CAP_OUTPUT = "cap.output";
inline constexpr std::string_view OP_CAP_START = "cap.start";
inline constexpr std::string_view OP_CAP_FRAMES = "cap.frames";
inline constexpr std::string_view OP_CAP_STOP = "cap.stop";
// A one-off screenshot: "display", "excluded" (pids), "config" {"width", "height",
// "showsCursor"} -> {"image": bitmap}; the display image of "id" (all windows, at the display's
// pixel size) -> {"image": bitmap}, {} when there is none. A bitmap is {"w", "h", "stride",
// "bgra": base64}. An answer with "delayMs" is delivered that much later.
inline constexpr std::string_view OP_CAP_SCREENSHOT = "cap.screenshot";
inline constexpr std::string_view OP_CG_DISPLAY_IMAGE = "cg.displayImage";
// Control: "push" (a frame for every running stream), "stopWithError", and the outcomes
// "content", "output", "start", "stop".
inline constexpr std::string_view OP_WORLD_CAPTURE = "world.capture";
// Audio hardware (sim/world/audio/). A UInt32 property: "object", "selector" -> {"v":n}, no "v"
// when absent; a registry Bool: "service", "property" -> {"v":bool}, no "v" when missing; the host
// clock -> {"v":ticks}. Engines: a new one -> {"id"}; its input format: "id" -> {"rate",
// "channels", "interleaved", "layout", "vp"}; "id" with prepare, stop, reset -> {}; start: "id",
// "frames" (the tap's buffer size, 0 without a tap) -> {"err":code}; the buffers captured since
// the last pull: "id" -> {"buffers":[{"host","valid","frames","f32":<base64>}],"changes":n}
// ("changes": configuration changes so far).
inline constexpr std::string_view OP_AU_PROPERTY = "au.prop";
inline constexpr std::string_view OP_IO_REGISTRY_BOOL = "io.regBool";
inline constexpr std::string_view OP_AU_HOST_TIME = "au.host";
inline constexpr std::string_view OP_AU_ENGINE_NEW = "au.engine.new";
inline constexpr std::string_view OP_AU_ENGINE_FORMAT = "au.engine.format";
inline constexpr std::string_view OP_AU_ENGINE_PREPARE = "au.engine.prepare";
inline constexpr std::string_view OP_AU_ENGINE_START = "au.engine.start";
inline constexpr std::string_view OP_AU_ENGINE_STOP = "au.engine.stop";
inline constexpr std::string_view OP_AU_ENGINE_RESET = "au.engine.reset";
inline constexpr std::string_view OP_AU_ENGINE_PULL = "au.engine.pull";
// Control: changes the audio hardware ("audio", the world file's form, keys merged) and may post
// a configuration change to every running engine ("configChange": true).
inline constexpr std::string_view OP_WORLD_AUDIO = "world.audio";
// Host-clock ticks per second of the simulated Mac.
inline constexpr double HOST_TICKS_PER_SECOND = 24e6;

// Control (tests): see sim/README.md.
inline constexpr std::string_view OP_WORLD_LOAD = "world.load";
inline constexpr std::string_view OP_WORLD_SET = "world.set";
inline constexpr std::string_view OP_WORLD_ELEMENT = "world.element";
inline constexpr std::string_view OP_WORLD_FRONT = "world.front";
inline constexpr std::string_view OP_WORLD_LATENCY = "world.latency";
inline constexpr std::string_view OP_WORLD_QUIT = "world.quit";
inline constexpr std::string_view OP_WORLD_LAUNCH = "world.launch";
inline constexpr std::string_view OP_WORLD_PERMISSIONS = "world.permissions";
inline constexpr std::string_view OP_JOURNAL_READ = "journal.read";
inline constexpr std::string_view OP_JOURNAL_WAIT = "journal.wait";
inline constexpr std::string_view OP_WORLD_INPUT = "world.input";
// A hardware input event an event tap sees: "type", "keyCode", "flags" (sim/README.md).
inline constexpr std::string_view OP_WORLD_EVENT = "world.event";
// The event-source state without an event: "flags", "counters", "secureEventInput", "tapCreation".
inline constexpr std::string_view OP_WORLD_EVENT_SOURCE = "world.eventSource";
inline constexpr std::string_view OP_WORLD_KEYBOARD = "world.keyboard";
// Displays change (sim/README.md, "Displays and screens"): "change" or "terminate".
inline constexpr std::string_view OP_WORLD_DISPLAYS = "world.displays";

// GetProcessForPID's answer for a pid that runs nothing (the platform's "process not found").
inline constexpr int32_t PROC_NOT_FOUND = -600;
// Size of the event record SLPSPostEventRecordTo sends.
inline constexpr size_t EVENT_RECORD_BYTES = 248;

}  // namespace trel::platform::sim
