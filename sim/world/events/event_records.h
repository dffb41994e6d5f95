#pragma once
// The window server's private event records (SLPSPostEventRecordTo) as the simulated Mac reads
// them: the focus record and the two make-key records, decoded from their 248 bytes, what an
// application answers to them, and what they do to its focus.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

struct App;
class World;

// How an application takes records, from its world-file "records" object.
struct RecordBehaviour {
    std::optional<int32_t> refuse;  // the window server's answer instead of 0 (a CGError)
    int64_t refuseTimes = -1;       // how many more records are refused; -1: every one
    bool keyIgnored = false;        // make-key records are accepted but change nothing
    double keyDelayMs = 0;          // how long after the second make-key record the window is key
    // Window name -> the element the application focuses when that window becomes key (the one it
    // last had focus in it); names are resolved when the window becomes key.
    std::map<std::string, std::string> keyFocus;
    // Focus records give synthetic focus but leave keyboard focus where it was.
    bool keyboardIgnored = false;
};

struct RecordState {
    RecordBehaviour behaviour;
    std::optional<uint64_t> syntheticFocus;  // the window a focus record gave focus to
};

Result<RecordBehaviour> parseRecordBehaviour(const nlohmann::json& j, const std::string& path);

// {"type":"focus","window":n,"focus":bool}, {"type":"make-key","window":n,"part":1|2}, or
// {"type":"unknown"}: for the journal.
nlohmann::json decodeEventRecord(std::string_view bytes);

// A record posted to `app`: the answer (0: accepted) and, when accepted, its effect. A focus
// record moves the application's keyboard focus into the window when it lies in another window. The
// second make-key record makes the window its application's focused and main window, announcing
// each change to accessibility observers, at once or `keyDelayMs` later.
int32_t postEventRecord(World& world, App& app, std::string_view bytes);

// Makes the window numbered `number` its application's focused and main window, and its
// `keyFocus` element the focused one, announcing each change; a number no window of the
// application has changes nothing.
void makeKeyWindow(World& world, App& app, uint32_t number);

// The delayed key window's effect verb: never in a world file (the loader knows no such verb).
inline constexpr std::string_view KEY_WINDOW_VERB = "key-window-due";

}  // namespace trel::sim
