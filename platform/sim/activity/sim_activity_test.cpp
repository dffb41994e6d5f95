// What an event tap takes from an input entry of the activity feed.

#include <gtest/gtest.h>

#include "platform/sim/activity/sim_activity.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

TEST(DecodeEventFields, TakesIntegerFieldsByNumber) {
    auto fields = decodeEventFields(
        json::parse(R"({"91": 42, "41": 1234, "1": -2, "4294967295": 9223372036854775807})"));
    EXPECT_EQ(fields, (std::map<uint32_t, int64_t>{
                          {1, -2}, {41, 1234}, {91, 42}, {4294967295u, 9223372036854775807}}));
}

TEST(DecodeEventFields, LeavesOutWhatIsNoFieldNumberOrNoInteger) {
    auto fields = decodeEventFields(json::parse(
        R"({"x": 1, "": 1, "-1": 1, "4294967296": 1, "9 ": 1, "0x10": 1, "+5": 1,
            "2": 1.5, "3": "7", "4": null, "5": true, "6": 18446744073709551615, "7": 7})"));
    EXPECT_EQ(fields, (std::map<uint32_t, int64_t>{{7, 7}}));
    EXPECT_TRUE(decodeEventFields(json()).empty());
    EXPECT_TRUE(decodeEventFields(json::array({1, 2})).empty());
}

TEST(DecodeEventFields, IsBounded) {
    json many = json::object();
    for (int i = 0; i < 1000; ++i) many[std::to_string(i)] = i;
    EXPECT_EQ(decodeEventFields(many).size(), TAPPED_EVENT_FIELDS_MAX);
}

}  // namespace
}  // namespace trel::platform::sim
