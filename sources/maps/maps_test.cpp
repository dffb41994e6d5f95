#include "sources/maps/maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::fail;
using testing::LocalSourceWorld;
using testing::Ticker;

struct EncodeCase {
    const char* name;
    std::string text, encoded;
};

class MapsEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(MapsEncodeTest, Encodes) {
    EXPECT_EQ(w3URLEncode(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MapsEncodeTest,
    ::testing::Values(EncodeCase{"unreserved_kept", "Az09-._~", "Az09-._~"},
                      EncodeCase{"space", "a b", "a%20b"},
                      EncodeCase{"ampersand_and_equals", "a&b=c", "a%26b%3Dc"},
                      EncodeCase{"plus_slash_question", "+/?#", "%2B%2F%3F%23"},
                      EncodeCase{"percent", "100%", "100%25"},
                      EncodeCase{"accented", "caf\xc3\xa9", "caf%C3%A9"},
                      EncodeCase{"line_feed", "a\nb", "a%0Ab"}, EncodeCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DistanceCase {
    const char* name;
    double metres, km;
};

class MapsDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(MapsDistanceTest, Rounds) {
    EXPECT_EQ(w3DistanceKm(GetParam().metres), GetParam().km);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MapsDistanceTest,
    ::testing::Values(DistanceCase{"half_up", 1250, 1.3}, DistanceCase{"below_half", 1249, 1.2},
                      DistanceCase{"zero", 0, 0}, DistanceCase{"fifty_metres", 50, 0.1},
                      DistanceCase{"forty_nine_metres", 49, 0}, DistanceCase{"far", 123456, 123.5}),
    [](const auto& info) { return std::string(info.param.name); });

// A place `north` degrees of latitude north of (52.5, 13.4).
json item(const std::string& name, double north = 0) {
    return {{"name", name}, {"latitude", 52.5 + north}, {"longitude", 13.4}};
}

json items(int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) out.push_back(item("Place " + std::to_string(i)));
    return out;
}

json placesWorld(const json& places) {
    return testing::worldWith({{"places", places}});
}

// The op under a manual clock that a ticker moves, so waits of seconds end in milliseconds.
json runOp(LocalSourceWorld& world, std::string_view op, const json& args) {
    Ticker ticker(world.clock);
    return world.run(op, args);
}

struct SearchCase {
    const char* name;
    json places;
    json args;
    json reply;  // the whole reply, or only the fields it names
};

class MapsSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(MapsSearchTest, Replies) {
    LocalSourceWorld world(placesWorld(GetParam().places));
    ASSERT_TRUE(world.ready());
    json reply = runOp(world, "maps_search", GetParam().args);
    for (const auto& [key, value] : GetParam().reply.items())
        EXPECT_EQ(reply[key], value) << key << " in " << reply.dump();
}

const json BERLIN = {{"text", "Berlin Mitte"},
                     {"placemarks", {{{"latitude", 52.5}, {"longitude", 13.4}}}}};

json geocoderWith(json entry) {
    return json::array({std::move(entry)});
}

json searchFor(const std::string& query, json found, json extra = json::object()) {
    json e = {{"query", query}, {"items", std::move(found)}};
    e.update(extra);
    return json::array({std::move(e)});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MapsSearchTest,
    ::testing::Values(
        SearchCase{"query_required",
                   json::object(),
                   {{"near", "x"}},
                   fail("bad_input", "query is required")},
        SearchCase{"fallback_limit_of_thirty",
                   {{"search", searchFor("cafe", items(30))}},
                   {{"query", "cafe"}},
                   {{"ok", true}, {"total", 30}, {"truncated", true}}},
        SearchCase{"all_shown_not_truncated",
                   {{"search", searchFor("cafe", items(3))}},
                   {{"query", " cafe "}, {"limit", 3}},
                   {{"ok", true}, {"total", 3}, {"truncated", false}}},
        SearchCase{"not_placed",
                   json::object(),
                   {{"query", "cafe"}, {"near", std::string(90, 'n')}},
                   fail("not_found", "could not place " + std::string(80, 'n'))},
        SearchCase{
            "placemark_without_location",
            {{"geocoder", geocoderWith({{"text", "Here"}, {"placemarks", {json::object()}}})}},
            {{"query", "cafe"}, {"near", "Here"}},
            fail("not_found", "could not place Here")},
        SearchCase{"geocoder_late",
                   {{"geocoder", geocoderWith({{"text", "Berlin Mitte"},
                                               {"placemarks", BERLIN["placemarks"]},
                                               {"delayMs", 30000}})},
                    {"search", searchFor("cafe", items(1))}},
                   {{"query", "cafe"}, {"near", "Berlin Mitte"}},
                   fail("not_found", "could not place Berlin Mitte")},
        SearchCase{"geocoder_never",
                   {{"geocoder", geocoderWith({{"text", "Berlin Mitte"}, {"never", true}})}},
                   {{"query", "cafe"}, {"near", "Berlin Mitte"}},
                   fail("not_found", "could not place Berlin Mitte")},
        SearchCase{"geocoder_slow_in_time",
                   {{"geocoder", geocoderWith({{"text", "Berlin Mitte"},
                                               {"placemarks", BERLIN["placemarks"]},
                                               {"delayMs", 2000}})},
                    {"search", searchFor("cafe", items(1))}},
                   {{"query", "cafe"}, {"near", "Berlin Mitte"}},
                   {{"ok", true}, {"total", 1}}},
        // Just inside each limit: the 8 s of the geocoder and the 12 s of the search.
        SearchCase{"geocoder_and_search_just_in_time",
                   {{"geocoder", geocoderWith({{"text", "Berlin Mitte"},
                                               {"placemarks", BERLIN["placemarks"]},
                                               {"delayMs", 7000}})},
                    {"search", searchFor("cafe", items(1), {{"delayMs", 11000}})}},
                   {{"query", "cafe"}, {"near", "Berlin Mitte"}},
                   {{"ok", true}, {"total", 1}}},
        // Two seconds past each limit.
        SearchCase{"geocoder_just_late",
                   {{"geocoder", geocoderWith({{"text", "Berlin Mitte"},
                                               {"placemarks", BERLIN["placemarks"]},
                                               {"delayMs", 10000}})},
                    {"search", searchFor("cafe", items(1))}},
                   {{"query", "cafe"}, {"near", "Berlin Mitte"}},
                   fail("not_found", "could not place Berlin Mitte")},
        SearchCase{"search_just_late",
                   {{"search", searchFor("cafe", items(1), {{"delayMs", 14000}})}},
                   {{"query", "cafe"}},
                   fail("failed", "Maps did not answer in time")},
        SearchCase{"search_never",
                   {{"search", searchFor("cafe", items(1), {{"never", true}})}},
                   {{"query", "cafe"}},
                   fail("failed", "Maps did not answer in time")},
        SearchCase{"search_late",
                   {{"search", searchFor("cafe", items(1), {{"delayMs", 40000}})}},
                   {{"query", "cafe"}},
                   fail("failed", "Maps did not answer in time")},
        SearchCase{"search_slow_in_time",
                   {{"search", searchFor("cafe", items(2), {{"delayMs", 3000}})}},
                   {{"query", "cafe"}},
                   {{"ok", true}, {"total", 2}}},
        SearchCase{
            "search_error",
            {{"search", searchFor("cafe", json::array(), {{"error", "The network is down."}})}},
            {{"query", "cafe"}},
            fail("failed", "The network is down.")},
        SearchCase{"no_response_no_error",
                   {{"search", searchFor("cafe", nullptr)}},
                   {{"query", "cafe"}},
                   fail("failed", "Maps did not answer")},
        SearchCase{
            "nothing_found_error_of_the_platform",
            json::object(),
            {{"query", "zzz"}},
            fail("failed", "The operation couldn’t be completed. (MKErrorDomain error 4.)")}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    json limit;
    size_t shown;
};

class MapsLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MapsLimitTest, Clamped) {
    LocalSourceWorld world(placesWorld({{"search", searchFor("cafe", items(30))}}));
    ASSERT_TRUE(world.ready());
    json args = {{"query", "cafe"}};
    if (!GetParam().limit.is_null()) args["limit"] = GetParam().limit;
    json reply = runOp(world, "maps_search", args);
    EXPECT_EQ(reply["places"].size(), GetParam().shown) << reply.dump();
    EXPECT_EQ(reply["places"][0]["name"], "Place 0");
}

INSTANTIATE_TEST_SUITE_P(Rows, MapsLimitTest,
                         ::testing::Values(LimitCase{nullptr, 8}, LimitCase{0, 1},
                                           LimitCase{50, 20}, LimitCase{"3", 8},
                                           LimitCase{4.9, 4}));

TEST(MapsSearch, PlacesCarryWhatThePlatformHas) {
    json full = item("Café Einstein", 0.01);
    full.update({{"title", std::string(400, 't')},
                 {"phone", "+49 30 123"},
                 {"url", "https://einstein.example/"},
                 {"category", "MKPOICategoryCafe"}});
    json bare = item("", 0);
    bare.erase("name");
    bare["title"] = "";
    json plain = item("Bar", -0.02);
    LocalSourceWorld world(
        placesWorld({{"geocoder", json::array({BERLIN})},
                     {"search", searchFor("coffee", json::array({full, bare, plain}))}}));
    ASSERT_TRUE(world.ready());
    json reply = runOp(world, "maps_search", {{"query", "coffee"}, {"near", "Berlin Mitte"}});
    ASSERT_EQ(reply["places"].size(), 3u) << reply.dump();
    const double metres = 6371008.8 * 0.01 * std::numbers::pi / 180.0;  // 1.1 km north
    EXPECT_EQ(reply["places"][0], json({{"name", "Café Einstein"},
                                        {"address", std::string(300, 't') + "..."},
                                        {"latitude", full["latitude"]},
                                        {"longitude", 13.4},
                                        {"phone", "+49 30 123"},
                                        {"url", "https://einstein.example/"},
                                        {"category", "Cafe"},
                                        {"distance_km", w3DistanceKm(metres)}}));
    EXPECT_EQ(reply["places"][0]["distance_km"], 1.1);
    EXPECT_EQ(reply["places"][1], json({{"name", ""},
                                        {"address", nullptr},
                                        {"latitude", 52.5},
                                        {"longitude", 13.4},
                                        {"distance_km", 0.0}}));
    EXPECT_EQ(reply["places"][2]["address"], nullptr);
    EXPECT_EQ(reply["places"][2]["distance_km"], 2.2);
    // The geocoding is over before the search starts, which asks within 20 km of the place.
    auto asked = world.journal();
    std::vector<std::string> kinds;
    json region;
    for (const auto& e : asked) {
        const std::string kind = e.value("kind", "");
        if (kind == "geocode" || kind == "localSearch") kinds.push_back(kind);
        if (kind == "localSearch") region = e["region"];
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"geocode", "localSearch"}));
    EXPECT_EQ(region, json({{"latitude", 52.5},
                            {"longitude", 13.4},
                            {"latitudinalMeters", 20000.0},
                            {"longitudinalMeters", 20000.0}}));
}

TEST(MapsSearch, WithoutNearNoRegionAndNoDistance) {
    LocalSourceWorld world(placesWorld({{"search", searchFor("cafe", items(2))}}));
    ASSERT_TRUE(world.ready());
    json reply = runOp(world, "maps_search", {{"query", "cafe"}});
    for (const auto& p : reply["places"]) EXPECT_FALSE(p.contains("distance_km")) << p.dump();
    auto searches = world.journalOf("localSearch");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0]["region"], nullptr);
    EXPECT_TRUE(world.journalOf("geocode").empty());
}

TEST(MapsSearch, TheQueryIsCutTo200Characters) {
    LocalSourceWorld world(placesWorld(json::object()));
    ASSERT_TRUE(world.ready());
    (void)runOp(world, "maps_search", {{"query", std::string(250, 'q')}});
    auto searches = world.journalOf("localSearch");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0]["query"], std::string(200, 'q'));
}

struct OpenCase {
    const char* name;
    json args;
    json reply;
};

class MapsOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(MapsOpenTest, Opens) {
    LocalSourceWorld world(placesWorld(json::object()));
    ASSERT_TRUE(world.ready());
    json reply = world.run("maps_open", GetParam().args);
    EXPECT_EQ(reply, GetParam().reply);
    auto opened = world.journalOf("openURL");
    if (reply["ok"] == true) {
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0]["url"], reply["opened"]);
    } else {
        EXPECT_TRUE(opened.empty());
    }
}

json opened(const std::string& link, const char* kind) {
    return {{"ok", true}, {"opened", link}, {"kind", kind}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MapsOpenTest,
    ::testing::Values(
        OpenCase{"search_near",
                 {{"query", "coffee & tea"}, {"near", "Berlin Mitte"}},
                 opened("maps://?q=coffee%20%26%20tea&near=Berlin%20Mitte", "search")},
        OpenCase{"search_ignores_source_and_mode",
                 {{"query", "tea"}, {"source", "Home"}, {"mode", "bike"}},
                 opened("maps://?q=tea", "search")},
        OpenCase{"directions_drive_by_default",
                 {{"destination", "Alexanderplatz"}},
                 opened("maps://?daddr=Alexanderplatz&dirflg=d", "directions")},
        OpenCase{"directions_drive",
                 {{"destination", "A"}, {"mode", "drive"}},
                 opened("maps://?daddr=A&dirflg=d", "directions")},
        OpenCase{"directions_walk_from_source",
                 {{"destination", "Café Zoë"}, {"source", "Home"}, {"mode", "walk"}},
                 opened("maps://?daddr=Caf%C3%A9%20Zo%C3%AB&saddr=Home&dirflg=w", "directions")},
        OpenCase{"directions_transit_query_unused",
                 {{"destination", "B"}, {"query", "ignored"}, {"mode", "transit"}},
                 opened("maps://?daddr=B&dirflg=r", "directions")},
        OpenCase{"mode_refused",
                 {{"destination", "B"}, {"mode", "bike"}},
                 fail("bad_input", "mode must be drive, walk or transit")},
        OpenCase{"mode_case_matters",
                 {{"destination", "B"}, {"mode", "Walk"}},
                 fail("bad_input", "mode must be drive, walk or transit")},
        OpenCase{"nothing_to_open",
                 {{"query", "  "}},
                 fail("bad_input", "query or destination is required")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapsOpen, AWorkspaceThatDoesNotOpenFails) {
    LocalSourceWorld world(placesWorld({{"openFails", true}}));
    ASSERT_TRUE(world.ready());
    EXPECT_EQ(world.run("maps_open", {{"query", "tea"}}), fail("failed", "Maps did not open"));
    ASSERT_EQ(world.journalOf("openURL").size(), 1u);
}

}  // namespace
}  // namespace trel::sources
