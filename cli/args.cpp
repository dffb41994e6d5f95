#include "cli/args.h"

#include <locale.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include "cli/globals.h"
#include "platform/clock.h"

namespace trel::cli {
namespace {

// Sign and magnitude of a decimal integer text, or absent when the grammar does not hold.
struct Decimal {
    bool negative = false;
    uint64_t magnitude = 0;
};

std::optional<Decimal> parseDecimal(std::string_view text) {
    Decimal d;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        d.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d.magnitude);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return d;
}

template <class T>
std::optional<T> parseRanged(std::string_view text) {
    auto d = parseDecimal(text);
    if (!d) return std::nullopt;
    using Limits = std::numeric_limits<T>;
    if (d->negative) {
        if (d->magnitude == 0) return T(0);
        if constexpr (!Limits::is_signed)
            return std::nullopt;
        else {
            uint64_t maxMagnitude = static_cast<uint64_t>(-(Limits::min() + 1)) + 1;
            if (d->magnitude > maxMagnitude) return std::nullopt;
            return static_cast<T>(-static_cast<int64_t>(d->magnitude - 1) - 1);
        }
    }
    if (d->magnitude > static_cast<uint64_t>(Limits::max())) return std::nullopt;
    return static_cast<T>(d->magnitude);
}

locale_t cLocale() {
    static locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool graphemeBoundaryAt(std::string_view text, size_t byteOffset) {
    // Only reached when a non-ASCII byte follows the prefix, so ICU stays unloaded otherwise.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return true;
    icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString head = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(byteOffset)));
    it->setText(whole);
    return it->isBoundary(head.length());
}

}  // namespace

std::optional<int64_t> parseInteger(std::string_view text) {
    return parseRanged<int64_t>(text);
}
std::optional<int32_t> parseInt32(std::string_view text) {
    return parseRanged<int32_t>(text);
}
std::optional<uint32_t> parseUInt32(std::string_view text) {
    return parseRanged<uint32_t>(text);
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string s(text);  // NUL-terminated for the C conversion
    if (s.size() != std::char_traits<char>::length(s.c_str())) return std::nullopt;
    unsigned char first = static_cast<unsigned char>(s[0]);
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = ::strtod_l(s.c_str(), &end, cLocale());
    if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
    return v;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    if (text.size() == prefix.size() || prefix.empty()) return true;
    if (static_cast<unsigned char>(text[prefix.size()]) < 0x80) return true;
    return graphemeBoundaryAt(text, prefix.size());
}

std::optional<std::string> flagValue(const std::vector<std::string>& list, std::string_view name) {
    std::string prefix = "--";
    prefix += name;
    prefix += '=';
    for (const auto& a : list)
        if (hasPrefix(a, prefix)) return a.substr(prefix.size());
    return std::nullopt;
}

std::optional<std::string> prefixedArgument(const std::vector<std::string>& list,
                                            std::string_view prefix) {
    for (const auto& a : list)
        if (hasPrefix(a, prefix)) return a;
    return std::nullopt;
}

bool hasBareFlag(const std::vector<std::string>& list, std::string_view text) {
    for (const auto& a : list)
        if (a == text) return true;
    return false;
}

const std::vector<std::string>& argumentsAfterSubcommand() {
    static const std::vector<std::string> none;
    static std::vector<std::string> after;
    static std::once_flag once;
    if (args.size() < 2) return none;
    std::call_once(once, [] { after.assign(args.begin() + 2, args.end()); });
    return after;
}

std::optional<int64_t> flag(std::string_view name) {
    auto v = flagValue(argumentsAfterSubcommand(), name);
    if (!v || v->empty()) return std::nullopt;
    return parseInteger(*v);
}

std::optional<std::string> stringFlag(std::string_view name) {
    return flagValue(argumentsAfterSubcommand(), name);
}

std::vector<double> doublesAmong(const std::vector<std::string>& texts) {
    std::vector<double> out;
    for (const auto& t : texts)
        if (auto d = parseDouble(t)) out.push_back(*d);
    return out;
}

std::vector<std::string> present(const std::vector<std::optional<std::string>>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts)
        if (t) out.push_back(*t);
    return out;
}

double msSince(double start) {
    double elapsed = platform::clock().now() - start;
    return std::round(elapsed * 10000.0) / 10.0;
}

}  // namespace trel::cli
