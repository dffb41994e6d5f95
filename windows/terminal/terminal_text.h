#pragma once
// The text buffer of a terminal application's focused window, read from its accessibility text
// area (one per pane in a split window).

#include <cstdint>
#include <optional>
#include <string>

namespace trel::windows {

// Characters of the buffer kept (the last ones).
inline constexpr int64_t TERMINAL_TEXT_MAX = 12000;
// Bounds of the search for text areas below the window.
inline constexpr int64_t TERMINAL_WALK_MAX_VISITS = 2500;
inline constexpr int64_t TERMINAL_WALK_MAX_DEPTH = 35;
// Elements examined from the focused element up to its text area.
inline constexpr int64_t TERMINAL_FOCUS_MAX_STEPS = 40;

// What the text area holds, or why it could not be read ("not-trusted", "invalid-pid",
// "no-focused-window", "no-text-area", "ambiguous-text-areas"; `title` is known for the last two).
struct TerminalTextRead {
    std::string text;
    std::string title;
    bool truncated = false;
    const char* error = nullptr;
};

// The read behind both faces. `appTimeout` bounds the requests to the application element alone
// (its window and the elements below keep the time-out in force). A text area that keeps its
// value to itself (a secure field, or one whose names mark it secret) reads as empty. Any thread.
TerminalTextRead readTerminalText(int32_t pid, std::optional<float> appTimeout = std::nullopt);

// `terminaltext <pid>`: {"text", "title", "source", "truncated"} on stdout, with "error" on
// failure ("not-trusted", "invalid-pid", "no-focused-window", "no-text-area",
// "ambiguous-text-areas").
void runTerminalText(int32_t pid);

}  // namespace trel::windows
