// Fuzz target: bytes as the desktop application writes them on the stdin of `ffwin`, through the
// request's parsing: the JSON object, its numbers, the element path, the key name and the web
// address a navigation is allowed to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "windows/browsers/web_address.h"
#include "windows/firefox/ffwin.h"

using namespace trel::windows;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const json request = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object()) {
        // Whole inputs also stand for a path, a key name and an address.
        (void)firefox::ffParsePath(text);
        (void)firefox::ffKeyCode(text);
        (void)parseWebAddress(text);
        return 0;
    }
    for (const char* key : {"pid", "windowId", "capMs", "maxText", "maxRows", "x", "w"}) {
        (void)firefox::ffInteger(request, key);
        (void)firefox::ffNumber(request, key);
    }
    if (auto path = request.find("path"); path != request.end() && path->is_string()) {
        auto parsed = firefox::ffParsePath(path->get<std::string>());
        if (parsed && parsed->empty()) std::abort();
        if (parsed && firefox::ffParsePath(firefox::ffPathText(*parsed)) != parsed) std::abort();
    }
    if (auto key = request.find("key"); key != request.end() && key->is_string())
        (void)firefox::ffKeyCode(key->get<std::string>());
    if (auto url = request.find("url"); url != request.end() && url->is_string()) {
        auto address = parseWebAddress(url->get<std::string>());
        if (address && address->scheme.empty()) std::abort();
        if (address) (void)lastPathComponent(*address);
    }
    return 0;
}
