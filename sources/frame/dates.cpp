#include "sources/frame/dates.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>

#include "platform/services.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr double MS_PER_SECOND = 1000.0;

// The internet date-time (RFC 3339) shape: the fixed formats below would also take parts of it.
constexpr const char16_t* INTERNET_FRACTION =
    u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]+(Z|[+-][0-9]{2}:[0-9]{2})";
constexpr const char16_t* INTERNET_PLAIN =
    u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})";
constexpr const char16_t* FIXED_FORMATS[] = {u"yyyy-MM-dd'T'HH:mm:ss.SSS", u"yyyy-MM-dd'T'HH:mm:ss",
                                             u"yyyy-MM-dd'T'HH:mm", u"yyyy-MM-dd HH:mm:ss",
                                             u"yyyy-MM-dd HH:mm"};
constexpr const char16_t* DAY_FORMAT = u"yyyy-MM-dd";
constexpr const char16_t* ISO_FORMAT = u"yyyy-MM-dd'T'HH:mm:ssXXX";

const icu::Locale& posix() {
    static const icu::Locale l("en_US_POSIX");
    return l;
}

bool lineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Spaces and tabs: Unicode white space without the line breaks.
icu::UnicodeString trimSpaces(const icu::UnicodeString& s) {
    int32_t start = 0, end = s.length();
    while (start < end) {
        UChar32 c = s.char32At(start);
        if (!u_isUWhiteSpace(c) || lineBreak(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        UChar32 c = s.char32At(end - 1);
        if (!u_isUWhiteSpace(c) || lineBreak(c)) break;
        end -= U16_LENGTH(c);
    }
    return icu::UnicodeString(s, start, end - start);
}

bool wholeMatch(const char16_t* pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher m(icu::UnicodeString(pattern), text, 0, status);
    return U_SUCCESS(status) && m.matches(status) && U_SUCCESS(status);
}

std::optional<double> parseWith(const char16_t* pattern, const icu::UnicodeString& text,
                                const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(pattern), posix(), status);
    if (U_FAILURE(status)) return std::nullopt;
    format.setLenient(false);
    format.setTimeZone(zone);
    icu::ParsePosition pos(0);
    const UDate d = format.parse(text, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != text.length()) return std::nullopt;
    return d / MS_PER_SECOND;
}

std::string format(const char16_t* pattern, double at, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat f(icu::UnicodeString(pattern), posix(), status);
    if (U_FAILURE(status)) return {};
    f.setTimeZone(zone);
    icu::UnicodeString out;
    f.format(std::floor(at) * MS_PER_SECOND, out);
    std::string s;
    out.toUTF8String(s);
    return s;
}

std::unique_ptr<icu::Calendar> calendarIn(const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(zone, posix(), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

// ICU scales a fraction of a second by a power of ten as wide as its digits, in integers: a few
// dozen digits end the process with a division fault. Digits past nanoseconds mean nothing here.
icu::UnicodeString withShortFraction(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher m(u"(:[0-9]{2}\\.[0-9]{9})[0-9]+", text, 0, status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out = m.replaceAll(u"$1", status);
    return U_SUCCESS(status) ? out : text;
}

// ICU reads a number in scientific notation where a fraction of a second stands, and scales it
// by the width of all it read: "00.5E1" is no time, and a long exponent is the same division
// fault.
bool fractionWithExponent(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher m(u":[0-9]{2}[.,][0-9]*[eE]", text, 0, status);
    return U_FAILURE(status) || (m.find(status) && U_SUCCESS(status));
}

}  // namespace

LocalCalendar LocalCalendar::current() {
    return LocalCalendar(platform::systemSettings().timeZoneIdentifier());
}

LocalCalendar::LocalCalendar(const std::string& zoneId)
    : zone_(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId))) {}
LocalCalendar::~LocalCalendar() = default;
LocalCalendar::LocalCalendar(LocalCalendar&&) noexcept = default;

std::optional<ParsedDate> LocalCalendar::parse(const json* value) const {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return parseText(value->get_ref<const std::string&>());
}

std::optional<ParsedDate> LocalCalendar::parseText(std::string_view raw) const {
    const icu::UnicodeString text = withShortFraction(trimSpaces(icu::UnicodeString::fromUTF8(
        icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())))));
    if (text.isEmpty() || fractionWithExponent(text)) return std::nullopt;
    // The zone in the text decides; the formatter's own zone is only a default.
    const std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone(u"UTC"));
    if (wholeMatch(INTERNET_FRACTION, text))
        if (auto d = parseWith(u"yyyy-MM-dd'T'HH:mm:ss.SXXX", text, *utc))
            return ParsedDate{*d, false};
    if (wholeMatch(INTERNET_PLAIN, text))
        if (auto d = parseWith(ISO_FORMAT, text, *utc)) return ParsedDate{*d, false};
    for (const char16_t* pattern : FIXED_FORMATS)
        if (auto d = parseWith(pattern, text, *zone_)) return ParsedDate{*d, false};
    if (auto d = parseWith(DAY_FORMAT, text, *zone_)) return ParsedDate{*d, true};
    return std::nullopt;
}

json LocalCalendar::iso(std::optional<double> at) const {
    if (!at) return nullptr;
    return format(ISO_FORMAT, *at, *zone_);
}

std::string LocalCalendar::day(double at) const {
    return format(DAY_FORMAT, at, *zone_);
}

double LocalCalendar::nextMidnight(double at) const {
    auto cal = calendarIn(*zone_);
    if (!cal) return at + 86400;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(at * MS_PER_SECOND, status);
    cal->set(UCAL_HOUR_OF_DAY, 0);
    cal->set(UCAL_MINUTE, 0);
    cal->set(UCAL_SECOND, 0);
    cal->set(UCAL_MILLISECOND, 0);
    cal->add(UCAL_DATE, 1, status);
    const UDate d = cal->getTime(status);
    if (U_FAILURE(status)) return at + 86400;
    return d / MS_PER_SECOND;
}

std::optional<double> LocalCalendar::dateOf(const platform::DateParts& p) const {
    if (!p.year || !p.month || !p.day) return std::nullopt;
    auto cal = calendarIn(*zone_);
    if (!cal) return std::nullopt;
    cal->setLenient(false);
    cal->clear();
    auto field = [](std::optional<int64_t> v, int64_t lo, int64_t hi) -> std::optional<int32_t> {
        const int64_t x = v.value_or(lo);
        if (x < lo || x > hi) return std::nullopt;
        return static_cast<int32_t>(x);
    };
    auto year = field(p.year, 1, 9999), month = field(p.month, 1, 12), day = field(p.day, 1, 31),
         hour = field(p.hour, 0, 23), minute = field(p.minute, 0, 59),
         second = field(p.second, 0, 59);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    cal->set(*year, *month - 1, *day, *hour, *minute, *second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate d = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return d / MS_PER_SECOND;
}

platform::DateParts LocalCalendar::partsOf(double at, bool withTime) const {
    platform::DateParts p;
    auto cal = calendarIn(*zone_);
    if (!cal) return p;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(at * MS_PER_SECOND, status);
    p.year = cal->get(UCAL_YEAR, status);
    p.month = cal->get(UCAL_MONTH, status) + 1;
    p.day = cal->get(UCAL_DATE, status);
    if (withTime) {
        p.hour = cal->get(UCAL_HOUR_OF_DAY, status);
        p.minute = cal->get(UCAL_MINUTE, status);
    }
    return p;
}

}  // namespace trel::sources
