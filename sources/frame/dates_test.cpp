#include "sources/frame/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace trel::sources {
namespace {

using nlohmann::json;

// 2026-03-07 00:00 in New York (UTC-5).
constexpr double MARCH_7_MIDNIGHT = 1772859600;

struct ParseRow {
    const char* name;
    json value;
    std::optional<double> at;
    bool dateOnly = false;
};

class LsParseDateTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(LsParseDateTest, FormsInTheirOrder) {
    const LocalCalendar cal("America/New_York");
    const auto& row = GetParam();
    auto got = cal.parse(row.value.is_discarded() ? nullptr : &row.value);
    if (!row.at) {
        EXPECT_FALSE(got.has_value()) << got->at;
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(got->at, *row.at);
    EXPECT_EQ(got->dateOnly, row.dateOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LsParseDateTest,
    ::testing::Values(
        ParseRow{"iso_fraction_utc", "2026-03-07T15:00:00.250Z", 1772895600.25},
        ParseRow{"iso_fraction_offset", "2026-03-07T10:00:00.5+01:00", 1772874000.5},
        // Enough digits to overflow the parser's scaling: read to nanoseconds, never a crash.
        ParseRow{"iso_fraction_of_many_digits",
                 "2026-03-07T15:00:00.25" + std::string(120, '0') + "Z", 1772895600.25},
        ParseRow{"local_fraction_of_many_digits", "2026-03-07T10:00:00.5" + std::string(120, '0'),
                 1772895600.5},
        // A fraction in scientific notation is no time, and a long exponent is no crash.
        ParseRow{"iso_fraction_with_exponent", "2026-03-07T15:00:00.5E1Z", std::nullopt},
        ParseRow{"local_fraction_with_exponent", "2026-03-07T10:00:00.5e1", std::nullopt},
        ParseRow{"fraction_with_long_exponent",
                 "2026-03-07T10:00:00.123456444E" + std::string(90, '4') + "Z", std::nullopt},
        ParseRow{"iso_utc", "2026-03-07T15:00:00Z", 1772895600},
        ParseRow{"iso_offset", "2026-03-07T10:00:00-05:00", 1772895600},
        ParseRow{"local_fraction", "2026-03-07T10:00:00.500", 1772895600.5},
        ParseRow{"local_t_seconds", "2026-03-07T10:00:00", 1772895600},
        ParseRow{"local_t_minutes", "2026-03-07T10:00", 1772895600},
        ParseRow{"local_space_seconds", "2026-03-07 10:00:30", 1772895630},
        ParseRow{"local_space_minutes", "2026-03-07 10:00", 1772895600},
        // After the clocks changed on 2026-03-08: UTC-4.
        ParseRow{"local_summer_time", "2026-03-09 10:00", 1773064800},
        ParseRow{"bare_date", "2026-03-07", MARCH_7_MIDNIGHT, true},
        ParseRow{"bare_date_spaces_tabs", " \t2026-03-07\u3000", MARCH_7_MIDNIGHT, true},
        ParseRow{"trailing_line_break", "2026-03-07\n", std::nullopt},
        ParseRow{"day_month_year", "07/03/2026", std::nullopt}, ParseRow{"empty", "", std::nullopt},
        ParseRow{"spaces_only", "   ", std::nullopt}, ParseRow{"number", 1772895600, std::nullopt},
        ParseRow{"null", nullptr, std::nullopt},
        ParseRow{"absent", json(json::value_t::discarded), std::nullopt},
        ParseRow{"trailing_text", "2026-03-07T10:00:00Z tomorrow", std::nullopt},
        ParseRow{"month_13", "2026-13-07", std::nullopt},
        // 02:30 on 2026-03-08 never happened in New York: the same wall time shifted forward,
        // 03:30 summer time.
        ParseRow{"local_skipped_hour", "2026-03-08 02:30", 1772955000},
        ParseRow{"local_skipped_hour_t_seconds", "2026-03-08T02:30:15", 1772955015},
        ParseRow{"local_repeated_hour_standard_time", "2026-11-01 01:30", 1793514600},
        ParseRow{"february_30", "2026-02-30 10:00", std::nullopt},
        ParseRow{"iso_year_one", "0001-01-01T00:00:00Z", -62135769600},
        ParseRow{"iso_year_zero", "0000-01-01T00:00:00Z", std::nullopt},
        ParseRow{"local_year_zero", "0000-01-01", std::nullopt},
        ParseRow{"local_five_digit_year", "10000-01-01 00:00", std::nullopt},
        ParseRow{"bare_five_digit_year", "10000-01-01", std::nullopt},
        ParseRow{"last_local_year", "9999-12-31 23:59", 253402318740}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LsISOTest, SecondsAndOffsetInTheCurrentZone) {
    const LocalCalendar ny("America/New_York");
    EXPECT_EQ(ny.iso(1772895600.75), json("2026-03-07T10:00:00-05:00"));
    EXPECT_EQ(ny.iso(1773064800), json("2026-03-09T10:00:00-04:00"));
    EXPECT_EQ(ny.iso(std::nullopt), json(nullptr));
    EXPECT_EQ(LocalCalendar("UTC").iso(1772895600), json("2026-03-07T15:00:00Z"));
    EXPECT_EQ(LocalCalendar("Asia/Kolkata").iso(1772895600), json("2026-03-07T20:30:00+05:30"));
    EXPECT_EQ(ny.day(MARCH_7_MIDNIGHT), "2026-03-07");
    EXPECT_EQ(LocalCalendar("UTC").day(MARCH_7_MIDNIGHT), "2026-03-07");
    EXPECT_EQ(LocalCalendar("Asia/Tokyo").day(MARCH_7_MIDNIGHT), "2026-03-07");
    EXPECT_EQ(LocalCalendar("Pacific/Honolulu").day(MARCH_7_MIDNIGHT), "2026-03-06");
}

struct IsoRow {
    const char* name;
    const char* zone;
    double at;
    json iso, day;
};

class LsISOYearTest : public ::testing::TestWithParam<IsoRow> {};

// The ISO-8601 year field: the year 1 is 0001, nothing is written as a year before the common era
// or past 9999, and an offset with seconds (local mean time) never cuts the text off the instant
// it names.
TEST_P(LsISOYearTest, YearsAndOffsets) {
    const LocalCalendar cal(GetParam().zone);
    EXPECT_EQ(cal.iso(GetParam().at), GetParam().iso);
    EXPECT_EQ(cal.day(GetParam().at), GetParam().day);
}

// 0001-01-01T00:00:00Z in the platform's Gregorian calendar (Julian before 1582): its distant
// past.
constexpr double YEAR_ONE = -62135769600;
// 10000-01-01T00:00:00Z.
constexpr double YEAR_TEN_THOUSAND = 253402300800;

INSTANTIATE_TEST_SUITE_P(
    Rows, LsISOYearTest,
    ::testing::Values(IsoRow{"year_one_utc", "UTC", YEAR_ONE, "0001-01-01T00:00:00Z", "0001-01-01"},
                      // New York kept local mean time, 4:56:02 behind, until 1883.
                      IsoRow{"year_one_is_still_the_year_before_in_new_york", "America/New_York",
                             YEAR_ONE, nullptr, nullptr},
                      IsoRow{"a_day_later_in_new_york", "America/New_York", YEAR_ONE + 86400,
                             "0001-01-01T19:04:00-04:56", "0001-01-01"},
                      IsoRow{"local_mean_time_names_the_instant", "America/New_York", -5362588800,
                             "1800-01-24T19:04:00-04:56", "1800-01-24"},
                      // One second before local midnight: the day is the local one, whatever the
                      // offset's seconds do to the written date-time.
                      IsoRow{"day_of_local_mean_time", "America/New_York", -5362588800 + 17762 - 1,
                             "1800-01-25T00:00:01-04:56", "1800-01-24"},
                      IsoRow{"before_the_common_era", "UTC", YEAR_ONE - 86400, nullptr, nullptr},
                      IsoRow{"long_before", "UTC", -1e12, nullptr, nullptr},
                      IsoRow{"last_second", "UTC", YEAR_TEN_THOUSAND - 1, "9999-12-31T23:59:59Z",
                             "9999-12-31"},
                      IsoRow{"year_ten_thousand", "UTC", YEAR_TEN_THOUSAND, nullptr, nullptr},
                      IsoRow{"still_9999_in_new_york", "America/New_York", YEAR_TEN_THOUSAND,
                             "9999-12-31T19:00:00-05:00", "9999-12-31"},
                      IsoRow{"not_a_number", "UTC", std::nan(""), nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LsNextMidnightTest, OneCalendarDayAcrossClockChanges) {
    const LocalCalendar ny("America/New_York");
    EXPECT_DOUBLE_EQ(ny.nextMidnight(MARCH_7_MIDNIGHT) - MARCH_7_MIDNIGHT, 86400);
    const double march8 = MARCH_7_MIDNIGHT + 86400;
    EXPECT_DOUBLE_EQ(ny.nextMidnight(march8) - march8, 23 * 3600);
    auto november1 = ny.parseText("2026-11-01");
    ASSERT_TRUE(november1);
    EXPECT_DOUBLE_EQ(ny.nextMidnight(november1->at) - november1->at, 25 * 3600);
}

TEST(LsDateComponentsTest, MakeDatesHereOrNothing) {
    const LocalCalendar ny("America/New_York");
    EXPECT_EQ(ny.dateOf({2026, 3, 7, {}, {}, {}}), MARCH_7_MIDNIGHT);
    EXPECT_EQ(ny.dateOf({2026, 3, 7, 10, 0, {}}), 1772895600);
    EXPECT_EQ(ny.dateOf({2026, 3, 9, 10, 0, {}}), 1773064800);
    EXPECT_EQ(ny.dateOf({2026, 13, 7, {}, {}, {}}), std::nullopt);
    EXPECT_EQ(ny.dateOf({2026, 2, 30, {}, {}, {}}), std::nullopt);
    // A time the clocks skipped: shifted forward by the hour, as a lenient calendar does.
    EXPECT_EQ(ny.dateOf({2026, 3, 8, 2, 30, {}}), 1772955000);
    EXPECT_EQ(ny.iso(ny.dateOf({2026, 3, 8, 2, 30, {}})), json("2026-03-08T03:30:00-04:00"));
    EXPECT_EQ(ny.dateOf({2026, 3, 8, 3, 30, {}}), 1772955000);
    EXPECT_EQ(ny.dateOf({2026, 11, 1, 1, 30, {}}), 1793514600);
    EXPECT_EQ(ny.dateOf({0, 1, 1, {}, {}, {}}), std::nullopt);
    EXPECT_EQ(ny.dateOf({10000, 1, 1, {}, {}, {}}), std::nullopt);
    EXPECT_EQ(LocalCalendar("UTC").dateOf({1, 1, 1, {}, {}, {}}), YEAR_ONE);
    // A midnight the clocks skipped (Sao Paulo, 2018-11-04) is one in the morning.
    const LocalCalendar saoPaulo("America/Sao_Paulo");
    EXPECT_EQ(saoPaulo.dateOf({2018, 11, 4, {}, {}, {}}), 1541300400);
    auto skippedMidnight = saoPaulo.parseText("2018-11-04");
    ASSERT_TRUE(skippedMidnight);
    EXPECT_EQ(skippedMidnight->at, 1541300400);
    EXPECT_TRUE(skippedMidnight->dateOnly);
    EXPECT_EQ(ny.dateOf({{}, 3, 7, {}, {}, {}}), std::nullopt);
    auto parts = ny.partsOf(1772895630, true);
    EXPECT_EQ(parts.year, 2026);
    EXPECT_EQ(parts.month, 3);
    EXPECT_EQ(parts.day, 7);
    EXPECT_EQ(parts.hour, 10);
    EXPECT_EQ(parts.minute, 0);
    EXPECT_EQ(parts.second, std::nullopt);
    EXPECT_EQ(ny.partsOf(1772895630, false).hour, std::nullopt);
}

}  // namespace
}  // namespace trel::sources
