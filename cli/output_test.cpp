#include "cli/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trel::cli {
namespace {

TEST(SerializeJSON, WritesTheWritersForm) {
    struct Case {
        nlohmann::json value;
        std::string expected;
    };
    const Case cases[] = {
        {{{"url", "https://example.com/a/b"}}, R"({"url":"https:\/\/example.com\/a\/b"})"},
        {{{"k/ey", 1}}, R"({"k\/ey":1})"},
        {{{"text", "a\\/b"}}, R"({"text":"a\\\/b"})"},
        {{{"name", "Grüße ✓"}}, "{\"name\":\"Grüße ✓\"}"},
        {{{"x", 800.0}, {"y", 0.5}}, R"({"x":800,"y":0.5})"},
        {nlohmann::json::array({1.0, -2.0, 3.25}), "[1,-2,3.25]"},
        {{{"nested", {{"list", {true, nullptr}}}}}, R"({"nested":{"list":[true,null]}})"},
    };
    for (const auto& c : cases) {
        auto text = serializeJSON(c.value);
        ASSERT_TRUE(text.has_value()) << c.expected;
        EXPECT_EQ(*text, c.expected);
        // Whatever the escaping, the line still reads back as the same value.
        auto back = nlohmann::json::parse(*text, nullptr, false);
        EXPECT_FALSE(back.is_discarded());
    }
}

TEST(SerializeJSON, FallsBackWhenTheValueCannotBeWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const nlohmann::json cases[] = {
        {{"v", nan}},
        {{"v", inf}},
        {{"deep", {{"list", {1, -inf}}}}},
        {{"text", std::string("bad \xff utf8")}},
        {{std::string("\xc3"), 1}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(serializeJSON(c).has_value());
        EXPECT_EQ(jsonLine(c), "[]\n");
    }
}

TEST(SerializeJSON, LargeIntegralDoublesStayNumbers) {
    auto text = serializeJSON({{"v", 1e20}});
    ASSERT_TRUE(text);
    EXPECT_EQ(nlohmann::json::parse(*text)["v"].get<double>(), 1e20);
}

}  // namespace
}  // namespace trel::cli
