#include "sources/frame/dates.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/simpletz.h>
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
// Replies write the ISO-8601 year field: a year before the common era never reads as one after.
constexpr const char16_t* ISO_OUT_FORMAT = u"uuuu-MM-dd'T'HH:mm:ssXXX";
constexpr const char16_t* DAY_OUT_FORMAT = u"uuuu-MM-dd";
// The years a date form holds: four digits, from the first of the common era.
constexpr int32_t YEAR_MIN = 1;
constexpr int32_t YEAR_MAX = 9999;
constexpr double MS_PER_MINUTE = 60000.0;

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

// The platform's Gregorian calendar (Julian before October 1582, as its calendar has it).
std::unique_ptr<icu::Calendar> calendarIn(const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(zone, posix(), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

std::unique_ptr<icu::SimpleDateFormat> formatterFor(const char16_t* pattern,
                                                    const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), posix(), status);
    auto cal = calendarIn(zone);
    if (U_FAILURE(status) || !cal) return nullptr;
    f->adoptCalendar(cal.release());
    f->setTimeZone(zone);
    return f;
}

std::optional<double> parseWith(const char16_t* pattern, const icu::UnicodeString& text,
                                const icu::TimeZone& zone) {
    auto format = formatterFor(pattern, zone);
    if (!format) return std::nullopt;
    format->setLenient(false);
    icu::ParsePosition pos(0);
    const UDate d = format->parse(text, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != text.length()) return std::nullopt;
    return d;
}

const icu::TimeZone& utcZone() {
    static const std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone(u"UTC"));
    return *utc;
}

// Wall-clock fields, month from 0.
struct WallTime {
    int32_t year = 0, month = 0, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
};

// The instant of wall-clock fields in `zone`, or nothing when they make no date there. A time
// the clocks skipped (the hour of the spring change) is taken as the platform's lenient
// calendar takes it: the same wall time shifted forward by the gap.
std::optional<double> instantOf(const WallTime& w, const icu::TimeZone& zone) {
    if (w.year < YEAR_MIN || w.year > YEAR_MAX) return std::nullopt;
    // The fields themselves are checked where no clock ever changes.
    auto strict = calendarIn(utcZone());
    auto local = calendarIn(zone);
    if (!strict || !local) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    for (icu::Calendar* cal : {strict.get(), local.get()}) {
        cal->setLenient(cal == local.get());
        cal->clear();
        cal->set(w.year, w.month, w.day, w.hour, w.minute, w.second);
        cal->set(UCAL_MILLISECOND, w.ms);
    }
    (void)strict->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    const UDate d = local->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return d / MS_PER_SECOND;
}

// A local form: read where no clock changes, so every field is checked as written, then placed
// in the zone.
std::optional<double> parseLocal(const char16_t* pattern, const icu::UnicodeString& text,
                                 const icu::TimeZone& zone) {
    const auto asUTC = parseWith(pattern, text, utcZone());
    if (!asUTC) return std::nullopt;
    auto cal = calendarIn(utcZone());
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(*asUTC, status);
    WallTime w;
    w.year = cal->get(UCAL_EXTENDED_YEAR, status);
    w.month = cal->get(UCAL_MONTH, status);
    w.day = cal->get(UCAL_DATE, status);
    w.hour = cal->get(UCAL_HOUR_OF_DAY, status);
    w.minute = cal->get(UCAL_MINUTE, status);
    w.second = cal->get(UCAL_SECOND, status);
    w.ms = cal->get(UCAL_MILLISECOND, status);
    if (U_FAILURE(status)) return std::nullopt;
    return instantOf(w, zone);
}

// How a reply form stands to the zone's offset.
enum class Offset {
    None,     // a day: the local date as it is
    Written,  // a date-time: the offset is written, to the minute
};

// `at` in one of the reply forms, or nothing when its year has no four-digit form. When the
// offset is written and has seconds (local mean time, before standard time), the minutes of the
// offset are written with the wall time that goes with them, so the text names the very instant.
std::optional<std::string> format(const char16_t* pattern, double at, const icu::TimeZone& zone,
                                  Offset offsetForm) {
    if (!std::isfinite(at)) return std::nullopt;
    const UDate ms = std::floor(at) * MS_PER_SECOND;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone.getOffset(ms, false, raw, dst, status);
    if (U_FAILURE(status)) return std::nullopt;
    const double offset = static_cast<double>(raw) + dst;
    const double minutes = std::trunc(offset / MS_PER_MINUTE) * MS_PER_MINUTE;
    std::unique_ptr<icu::TimeZone> whole;
    if (offsetForm == Offset::Written && minutes != offset)
        whole = std::make_unique<icu::SimpleTimeZone>(static_cast<int32_t>(minutes), u"offset");
    const icu::TimeZone& used = whole ? *whole : zone;
    auto f = formatterFor(pattern, used);
    if (!f) return std::nullopt;
    auto cal = calendarIn(used);
    if (!cal) return std::nullopt;
    cal->setTime(ms, status);
    const int32_t localYear = cal->get(UCAL_EXTENDED_YEAR, status);
    if (U_FAILURE(status) || localYear < YEAR_MIN || localYear > YEAR_MAX) return std::nullopt;
    icu::UnicodeString out;
    f->format(ms, out);
    std::string s;
    out.toUTF8String(s);
    return s;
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
    if (wholeMatch(INTERNET_FRACTION, text))
        if (auto d = parseWith(u"yyyy-MM-dd'T'HH:mm:ss.SXXX", text, utcZone()))
            return ParsedDate{*d / MS_PER_SECOND, false};
    if (wholeMatch(INTERNET_PLAIN, text))
        if (auto d = parseWith(ISO_FORMAT, text, utcZone()))
            return ParsedDate{*d / MS_PER_SECOND, false};
    for (const char16_t* pattern : FIXED_FORMATS)
        if (auto d = parseLocal(pattern, text, *zone_)) return ParsedDate{*d, false};
    if (auto d = parseLocal(DAY_FORMAT, text, *zone_)) return ParsedDate{*d, true};
    return std::nullopt;
}

json LocalCalendar::iso(std::optional<double> at) const {
    if (!at) return nullptr;
    auto text = format(ISO_OUT_FORMAT, *at, *zone_, Offset::Written);
    return text ? json(*text) : json();
}

json LocalCalendar::day(double at) const {
    auto text = format(DAY_OUT_FORMAT, at, *zone_, Offset::None);
    return text ? json(*text) : json();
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
    auto field = [](std::optional<int64_t> v, int64_t lo, int64_t hi) -> std::optional<int32_t> {
        const int64_t x = v.value_or(lo);
        if (x < lo || x > hi) return std::nullopt;
        return static_cast<int32_t>(x);
    };
    auto year = field(p.year, YEAR_MIN, YEAR_MAX), month = field(p.month, 1, 12),
         day = field(p.day, 1, 31), hour = field(p.hour, 0, 23), minute = field(p.minute, 0, 59),
         second = field(p.second, 0, 59);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return instantOf({*year, *month - 1, *day, *hour, *minute, *second, 0}, *zone_);
}

platform::DateParts LocalCalendar::partsOf(double at, bool withTime) const {
    platform::DateParts p;
    auto cal = calendarIn(*zone_);
    if (!cal) return p;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(at * MS_PER_SECOND, status);
    p.year = cal->get(UCAL_EXTENDED_YEAR, status);
    p.month = cal->get(UCAL_MONTH, status) + 1;
    p.day = cal->get(UCAL_DATE, status);
    if (withTime) {
        p.hour = cal->get(UCAL_HOUR_OF_DAY, status);
        p.minute = cal->get(UCAL_MINUTE, status);
    }
    return p;
}

}  // namespace trel::sources
