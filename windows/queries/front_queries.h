#pragma once
// Quick questions about what the user works in: the front window's frame, the front application,
// the focused element, the running applications, the element under a point and the selected
// text. Each answers one JSON value in its own error form (bare {"error"} for frontwindow and
// selection, {"ok": false, "error"} for the others); nothing is thrown. Main thread.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::windows {

// Messaging time-outs of the application and focused elements these queries read.
inline constexpr float FRONT_WINDOW_APP_TIMEOUT_S = 0.3f;
inline constexpr float FOCUSED_ELEMENT_TIMEOUT_S = 0.25f;
// Elements examined on the way up from a focused element (itself and its ancestors).
inline constexpr int FOCUSED_DIALOG_MAX_DEPTH = 40;

// The roles that take typed text: text field, text area, combo box, search field, secure field.
bool isEditableRole(std::string_view role);
// Whether typing can go to the element: a text role, else an "AXEditableAncestor" (counted read).
bool focusedIsEditable(const platform::AXElement& element);
// Whether the element sits in a sheet or a dialog window (counted reads up the parent chain).
bool focusedInDialog(const platform::AXElement& element);

// The text selected in an element: its "AXSelectedText" when that is not blank, else the slice of
// its value that "AXSelectedTextRange" names when the range lies inside the value and the slice is
// not blank; "" otherwise, and always for an element that keeps its value to itself (decided from
// role and names first). Counted reads on the element, bounded by the time-out in force.
std::string selectedTextOf(const platform::AXElement& element);

nlohmann::json frontWindow();
nlohmann::json frontApp();
nlohmann::json focusedElement();
nlohmann::json runningApps();
nlohmann::json hitTest(double x, double y);
nlohmann::json selectionText();

// The subcommands: print the value as one line.
void runFrontWindow();
void runFrontApp();
void runFocused();
void runRunningApps();
void runHitTest(double x, double y);
void runSelection();

}  // namespace trel::windows
