// Fuzz target: bytes as the desktop application writes them on stdin, through the argument
// object reader, every argument reader on every key, the date forms, and the reply writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/output.h"
#include "sources/frame/dates.h"
#include "sources/frame/local_source.h"
#include "sources/frame/readers.h"

using namespace trel::sources;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto args = lsInput(input);
    if (!args) return 0;
    if (!args->is_object()) std::abort();
    static const LocalCalendar cal("America/New_York");
    nlohmann::json echo = nlohmann::json::object();
    for (const auto& [key, value] : args->items()) {
        const int64_t n = lsInt(*args, key, 7, {1, 200});
        if (n != 7 && (n < 1 || n > 200)) std::abort();
        auto text = lsString(*args, key, 5);
        auto flag = lsBool(*args, key);
        auto date = cal.parse(&value);
        echo[key] = {{"n", n},
                     {"s", text ? nlohmann::json(*text) : nullptr},
                     {"clip", lsClip(text, 3)},
                     {"b", flag ? nlohmann::json(*flag) : nullptr},
                     {"d", date ? cal.iso(date->at) : nullptr}};
    }
    (void)trel::cli::serializeJSON(lsFail("bad_input", echo.dump()));
    return 0;
}
