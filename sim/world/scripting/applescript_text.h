#pragma once
// Reading back the text values trel-ax splices into its scripts: an AppleScript text expression
// of string literals ("…" with \" and \\) joined by " & tab & " and " & linefeed & ".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trel::sim {

struct ParsedText {
    std::string value;
    size_t end = 0;  // just past the expression
};

// The script with the contents of every string literal blanked out (same length): fragments are
// looked for there, so a value that quotes one is never taken for the script's own text.
std::string scriptSkeleton(std::string_view script);
// Whether the script's own text (outside literals) holds `fragment`.
bool scriptHas(std::string_view script, std::string_view fragment);

// The expression that starts at `at`; nothing when there is none there.
std::optional<ParsedText> parseTextExpression(std::string_view script, size_t at);
// The value of the expression right after the first `fragment` outside literals; nothing without
// one.
std::optional<ParsedText> textAfter(std::string_view script, std::string_view fragment);
// A list of expressions "{a, b, …}" right after `fragment` (its opening brace included in it).
std::optional<std::vector<std::string>> textListAfter(std::string_view script,
                                                      std::string_view fragment);

}  // namespace trel::sim
