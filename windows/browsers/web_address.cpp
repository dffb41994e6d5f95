#include "windows/browsers/web_address.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <uriparser/Uri.h>

#include <mutex>

namespace trel::windows {
namespace {

// The parser is loaded on the first address: it has no static form, and linked in it would be
// one more library for the loader at every start of the program, most of which read no address.
struct UriParser {
    decltype(&uriParseSingleUriA) parse = nullptr;
    decltype(&uriFreeUriMembersA) free = nullptr;
};

const UriParser* uriParser() {
    static std::once_flag once;
    static UriParser loaded;
    static bool ok = false;
    std::call_once(once, [] {
        // The ABI our headers describe (the library's soname 1), nothing else.
        void* lib = ::dlopen("liburiparser.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        loaded.parse =
            reinterpret_cast<decltype(&uriParseSingleUriA)>(::dlsym(lib, "uriParseSingleUriA"));
        loaded.free =
            reinterpret_cast<decltype(&uriFreeUriMembersA)>(::dlsym(lib, "uriFreeUriMembersA"));
        ok = loaded.parse != nullptr && loaded.free != nullptr;
    });
    return ok ? &loaded : nullptr;
}

std::string rangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return {};
    return std::string(range.first, static_cast<size_t>(range.afterLast - range.first));
}

// White space by the Unicode property, control characters of C0 and C1, and bytes that are not
// UTF-8 (they cannot be part of an address as written).
bool hasSpaceOrControl(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || u_isUWhiteSpace(c) || u_iscntrl(c)) return true;
    }
    return false;
}

}  // namespace

std::optional<WebAddress> parseWebAddress(std::string_view text) {
    if (text.empty() || hasSpaceOrControl(text)) return std::nullopt;
    const UriParser* parser = uriParser();
    if (parser == nullptr) return std::nullopt;
    const std::string owned(text);
    UriUriA uri;
    const char* errorPos = nullptr;
    if (parser->parse(&uri, owned.c_str(), &errorPos) != URI_SUCCESS) return std::nullopt;
    WebAddress out;
    out.scheme = rangeText(uri.scheme);
    out.host = rangeText(uri.hostText);
    for (UriPathSegmentA* s = uri.pathHead; s; s = s->next)
        out.pathSegments.push_back(rangeText(s->text));
    if (uri.absolutePath || !out.host.empty()) out.path = "/";
    for (size_t i = 0; i < out.pathSegments.size(); ++i) {
        if (i > 0) out.path += "/";
        out.path += out.pathSegments[i];
    }
    parser->free(&uri);
    if (out.scheme.empty()) return std::nullopt;
    return out;
}

std::string lastPathComponent(const WebAddress& address) {
    for (auto it = address.pathSegments.rbegin(); it != address.pathSegments.rend(); ++it)
        if (!it->empty()) return *it;
    return {};
}

}  // namespace trel::windows
