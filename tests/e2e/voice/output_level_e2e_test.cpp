// audiovol and audiomute against trel-sim: the default output device's volume and mute elements
// in the world, the line on standard output, and what was set in the journal.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::SimProcess;

constexpr int64_t VOLUME = 0x766F6C6D, MUTE = 0x6D757465;

json element(double value, json extra = json::object()) {
    extra["value"] = value;
    return extra;
}

json world(json device, json defaultOutput = 40) {
    device["id"] = 40;
    return {{"audio", {{"devices", json::array({device})}, {"defaultOutput", defaultOutput}}}};
}

struct Case {
    const char* name;
    json world;
    std::vector<std::string> args;
    std::string out;
    // (selector, element, value) set, in order
    std::vector<std::tuple<int64_t, int64_t, double>> sets;
};

class OutputLevel : public ::testing::TestWithParam<Case> {};

TEST_P(OutputLevel, Line) {
    const Case& c = GetParam();
    auto sim = SimProcess::start(c.world.dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    auto r = (*sim)->runTrelAx(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out + "\n");
    EXPECT_EQ(r.err, "");
    auto journal = (*sim)->control().journal();
    ASSERT_TRUE(journal.ok());
    std::vector<std::tuple<int64_t, int64_t, double>> sets;
    for (const json& e : *journal)
        if (e.value("kind", "") == "audio.set") {
            const auto bits = e["bits"].get<uint32_t>();
            const int64_t selector = e["selector"].get<int64_t>();
            sets.emplace_back(selector, e["element"].get<int64_t>(),
                              selector == VOLUME ? std::bit_cast<float>(bits) : bits);
        }
    EXPECT_EQ(sets, c.sets);
}

const json MAIN = {{"volume", {{"main", element(0.5)}, {"1", element(0.3)}, {"2", element(0.3)}}},
                   {"mute", {{"main", element(1)}}}};
const json CHANNELS = {{"volume", {{"1", element(0.75)}, {"2", element(0.75)}}},
                       {"mute", {{"1", element(0)}}}};

INSTANTIATE_TEST_SUITE_P(
    Commands, OutputLevel,
    ::testing::Values(
        Case{"read_main", world(MAIN), {"audiovol"}, "0.5000", {}},
        Case{"read_channel_one", world(CHANNELS), {"audiovol"}, "0.7500", {}},
        Case{"not_a_number_reads", world(MAIN), {"audiovol", "abc"}, "0.5000", {}},
        Case{"nan_is_not_a_number", world(MAIN), {"audiovol", "nan"}, "0.5000", {}},
        Case{"blank_first_is_not_a_number", world(MAIN), {"audiovol", " 0.3"}, "0.5000", {}},
        Case{"empty_is_not_a_number", world(MAIN), {"audiovol", ""}, "0.5000", {}},
        Case{"comma_is_not_a_decimal_point", world(MAIN), {"audiovol", "0,3"}, "0.5000", {}},
        Case{"write_main_only", world(MAIN), {"audiovol", "0.25"}, "ok", {{VOLUME, 0, 0.25}}},
        Case{"second_argument_ignored",
             world(MAIN),
             {"audiovol", "0.25", "0.9"},
             "ok",
             {{VOLUME, 0, 0.25}}},
        Case{"clamp_high", world(MAIN), {"audiovol", "1.7"}, "ok", {{VOLUME, 0, 1.0}}},
        Case{"clamp_low", world(MAIN), {"audiovol", "-3"}, "ok", {{VOLUME, 0, 0.0}}},
        Case{"infinity_clamps", world(MAIN), {"audiovol", "-inf"}, "ok", {{VOLUME, 0, 0.0}}},
        Case{"write_both_channels",
             world(CHANNELS),
             {"audiovol", "0.4"},
             "ok",
             {{VOLUME, 1, 0.4f}, {VOLUME, 2, 0.4f}}},
        Case{"main_not_settable_falls_to_channels",
             world({{"volume",
                     {{"main", element(0.5, {{"settable", false}})},
                      {"1", element(0.5)},
                      {"2", element(0.5, {{"set", "fails"}})}}}}),
             {"audiovol", "0.4"},
             "ok",
             {{VOLUME, 1, 0.4f}}},
        Case{"settable_query_fails",
             world({{"volume", {{"main", element(0.5, {{"settable", "fails"}})}}}}),
             {"audiovol", "0.4"},
             "unavailable",
             {}},
        Case{"main_read_fails_reads_channel",
             world({{"volume", {{"main", element(0.5, {{"get", "fails"}})}, {"1", element(0.2)}}}}),
             {"audiovol"},
             "0.2000",
             {}},
        Case{"no_controls", world(json::object()), {"audiovol"}, "unavailable", {}},
        Case{"no_controls_write", world(json::object()), {"audiovol", "0.5"}, "unavailable", {}},
        Case{"no_default_output", world(MAIN, "unreadable"), {"audiovol"}, "unavailable", {}},
        Case{"default_output_zero", world(MAIN, 0), {"audiovol", "0.5"}, "unavailable", {}},
        Case{"muted", world(MAIN), {"audiomute"}, "1", {}},
        Case{"mute_channel_one", world(CHANNELS), {"audiomute", "1"}, "0", {}},
        Case{"mute_unreadable_falls_through",
             world({{"mute", {{"main", element(1, {{"get", "fails"}})}, {"2", element(0)}}}}),
             {"audiomute"},
             "0",
             {}},
        Case{"no_mute_control", world(json::object()), {"audiomute"}, "unavailable", {}},
        Case{"mute_without_device", world(MAIN, "unreadable"), {"audiomute"}, "unavailable", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a set leaves for the next read to print: clamped, and never a negative zero.
struct RoundTrip {
    const char* name;
    const char* set;
    const char* read;
};

class OutputLevelRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(OutputLevelRoundTrip, SetThenRead) {
    auto sim = SimProcess::start(world(CHANNELS).dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    EXPECT_EQ((*sim)->runTrelAx({"audiovol", GetParam().set}).out, "ok\n");
    EXPECT_EQ((*sim)->runTrelAx({"audiovol"}).out, std::string(GetParam().read) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputLevelRoundTrip,
                         ::testing::Values(RoundTrip{"quarter", "0.25", "0.2500"},
                                           RoundTrip{"above_one", "1.7", "1.0000"},
                                           RoundTrip{"negative", "-3", "0.0000"},
                                           RoundTrip{"negative_zero", "-0", "0.0000"},
                                           RoundTrip{"underflow_to_negative_zero", "-1e-50",
                                                     "0.0000"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
