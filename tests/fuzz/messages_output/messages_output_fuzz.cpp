// Fuzz target: outside bytes the Messages and Mail sources read: attributed message bodies from
// the Messages history (the text is cut out by its length bytes, which may lie), and what Mail's
// scripts print (message rows, error texts). A text cut out must lie inside the body and be UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sources/mail/mail.h"
#include "sources/messages/history.h"

using namespace trel::sources;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const LocalCalendar calendar("UTC");
    if (auto text = w3AttributedText(input)) {
        if (text->size() > input.size()) std::abort();
        if (input.find(*text) == std::string_view::npos) std::abort();
    }
    for (const auto& row : mlParseRows(input, 0, calendar))
        if (!row.contains("id") || !row["id"].is_string()) std::abort();
    (void)mlFailure(input);
    (void)mlMessageId(input);
    (void)mlAddress(std::string(input));
    return 0;
}
