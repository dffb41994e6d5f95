#pragma once
// The focus guard's constants (the raise note is also written by the window commands and the
// desk).

#include <string_view>

namespace trel::windows {

inline constexpr std::string_view FOCUS_GUARD_RAISE_NOTE = "ai.trel.intended-raise";
inline constexpr double FOCUS_GUARD_USER_INPUT_S = 0.6;

}  // namespace trel::windows
