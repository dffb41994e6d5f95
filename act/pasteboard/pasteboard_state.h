#pragma once
// The general pasteboard's state: its change count, optionally its types and item count, and
// optionally whether the focused text field holds a text given on stdin. Main thread of a
// short-lived process; reads only, changes nothing.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::act {

// The text of a --field request: its "text" member when that is a string, else "". Pure.
std::string pasteboardFieldText(const std::string& stdinText);

// The result object. `stdinText` is read only with --field.
nlohmann::json pasteboardState(const std::vector<std::string>& args, const std::string& stdinText);

// Prints one object (printJSON) and returns; --field reads stdin to its end.
void runPasteboardState(const std::vector<std::string>& args);

}  // namespace trel::act
