// Fuzz target: the request of the command-line JSON commands, from arguments and standard input.
// The input's first line is split at spaces into arguments; the rest is standard input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/command_line/json_commands.h"

using namespace trel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const std::string first = text.substr(0, newline);
    const std::string rest = newline == std::string::npos ? "" : text.substr(newline + 1);
    std::vector<std::string> args;
    size_t at = 0;
    while (at <= first.size()) {
        const size_t space = first.find(' ', at);
        args.push_back(
            first.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    bool wantsStdin = false;
    for (const std::string& a : args) wantsStdin = wantsStdin || a == "--stdin";
    int reads = 0;
    const nlohmann::json request = backends::parseCliJsonOrFlags(args, [&] {
        ++reads;
        return rest;
    });
    if (!request.is_object()) std::abort();
    if (reads != (wantsStdin ? 1 : 0)) std::abort();
    for (const char* key : {"pid", "limit", "maxChars", "budgetMs"}) {
        if (!request.contains(key)) continue;
        // A flag's integer or whatever standard input said; never a flag's unparsed text.
        const nlohmann::json& v = request[key];
        if (v.is_string() && !wantsStdin) std::abort();
    }
    (void)request.dump();
    return 0;
}
