#include "ax/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trel::ax {
namespace {

TEST(GeometryTest, Round1) {
    const std::pair<double, double> cases[] = {{0.25, 0.3},    {-0.25, -0.3},    {2.04, 2.0},
                                               {1.05, 1.1},    {0.0, 0.0},       {-7.0, -7.0},
                                               {1e308, 1e308}, {-1e308, -1e308}, {1e15, 1e15}};
    for (const auto& [x, rounded] : cases) EXPECT_DOUBLE_EQ(round1(x), rounded) << x;
    EXPECT_TRUE(std::isnan(round1(std::numeric_limits<double>::quiet_NaN())));
}

TEST(GeometryTest, RectJSONStandardises) {
    const platform::AXRect rect{{100, 50}, {-20, 10}};
    EXPECT_EQ(rectJSON(rect),
              (nlohmann::json{{"x", 80.0}, {"y", 50.0}, {"width", 20.0}, {"height", 10.0}}));
    EXPECT_EQ(textRectJSON(rect),
              (nlohmann::json{{"x", 80.0}, {"y", 50.0}, {"w", 20.0}, {"h", 10.0}}));
    EXPECT_TRUE(rectJSON(rect)["x"].is_number_float());
}

TEST(GeometryTest, RectFromJSON) {
    using nlohmann::json;
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<json, std::optional<platform::AXRect>> cases[] = {
        {json{{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}},
         platform::AXRect{{10, 20}, {300, 200}}},
        {json{{"x", 10}, {"y", 20}, {"width", -3.5}, {"height", 0}},
         platform::AXRect{{10, 20}, {-3.5, 0}}},
        {json{{"x", 10}, {"y", 20}, {"width", 300}}, std::nullopt},
        {json{{"x", 10}, {"y", 20}, {"width", "300"}, {"height", 200}}, std::nullopt},
        {json{{"x", 10}, {"y", 20}, {"width", true}, {"height", 200}}, std::nullopt},
        {json{{"x", inf}, {"y", 20}, {"width", 1}, {"height", 200}}, std::nullopt},
        {json::array({1, 2, 3, 4}), std::nullopt},
        {json(), std::nullopt},
    };
    for (const auto& [value, rect] : cases) EXPECT_EQ(rectFromJSON(value), rect) << value.dump();
}

}  // namespace
}  // namespace trel::ax
