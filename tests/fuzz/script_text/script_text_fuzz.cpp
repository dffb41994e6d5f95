// Fuzz target: text a script tool prints (records, fields, relative dates, error texts) as the
// scripted sources read it, and the simulated Mac's reading back of the literals trel-ax splices
// into scripts: every text quoted must come back as it was meant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "sim/world/scripting/applescript_text.h"
#include "sources/scripts/script_runner.h"

using namespace trel::sources;

namespace {

// What quoting keeps of a text: tab and line feed, and no other control character.
std::string meant(std::string_view text) {
    std::string out;
    for (unsigned char c : text)
        if (c == '\t' || c == '\n' || (c >= 32 && c != 127)) out += static_cast<char>(c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const auto& row : w3Rows(input))
        for (const auto& field : row) {
            if (field.find(W3_RS) != std::string::npos) std::abort();
            (void)w3DeltaDate(field, 0);
        }
    (void)w3FailureDetail(input);
    (void)w3ErrorNumberIs(input, 9001);
    (void)trel::sim::scriptSkeleton(input);
    (void)trel::sim::textAfter(input, "is ");
    (void)trel::sim::textListAfter(input, "{");
    // Valid UTF-8 round-trips through the literal; the reader never takes it for script text.
    const std::string literal = asQ(input);
    auto back = trel::sim::parseTextExpression(literal, 0);
    if (!back || back->end != literal.size()) std::abort();
    // Invalid UTF-8 is read as replacement characters first.
    std::string decoded;
    icu::UnicodeString::fromUTF8(std::string(input)).toUTF8String(decoded);
    const std::string expected = meant(decoded);
    if (back->value != expected) std::abort();
    if (trel::sim::scriptSkeleton(literal).find_first_not_of("\"_&tablinefed ") !=
        std::string::npos)
        std::abort();
    return 0;
}
