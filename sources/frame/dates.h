#pragma once
// Dates of the local-source ops, through ICU in the system's current time zone: the accepted
// argument forms, in their order, and the two reply forms. Create one LocalCalendar per op (it
// asks the platform for the zone once). Any thread; nothing fails: a text no form accepts, or
// components that make no date, give nothing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/event_store.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace trel::sources {

struct ParsedDate {
    double at = 0;  // seconds since the Unix epoch
    bool dateOnly = false;
};

class LocalCalendar {
  public:
    // The system's current time zone.
    static LocalCalendar current();
    explicit LocalCalendar(const std::string& zoneId);
    ~LocalCalendar();
    LocalCalendar(LocalCalendar&&) noexcept;
    LocalCalendar(const LocalCalendar&) = delete;

    // A date argument: absent (nullptr) or not a string gives nothing. Spaces and tabs are
    // trimmed; then, first match wins: an internet date-time with fractional seconds, one
    // without, the five fixed local forms, a bare date (local midnight, date-only). Years are
    // 0001 to 9999; a local time the clocks skipped is shifted forward by the gap.
    std::optional<ParsedDate> parse(const nlohmann::json* value) const;
    std::optional<ParsedDate> parseText(std::string_view text) const;

    // "2026-03-07T10:00:00-05:00" ("Z" for a zero offset), to the second; null when absent or
    // when its year here is not one of 0001 to 9999.
    nlohmann::json iso(std::optional<double> at) const;
    // "2026-03-07", or null as for iso.
    nlohmann::json day(double at) const;
    // The local midnight one calendar day after that of `at` (23 or 25 hours across a change of
    // daylight-saving time).
    double nextMidnight(double at) const;
    // The date that date components make here: year (1 to 9999), month and day required,
    // missing time fields 0; nothing when they make no date. A time the clocks skipped is
    // shifted forward by the gap.
    std::optional<double> dateOf(const platform::DateParts& parts) const;
    // The local components of a date: year, month, day, and hour and minute when `withTime`.
    platform::DateParts partsOf(double at, bool withTime) const;

  private:
    std::unique_ptr<icu::TimeZone> zone_;
};

}  // namespace trel::sources
