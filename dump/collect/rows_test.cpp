// The dump's row format and stable row ids.
#include <gtest/gtest.h>

#include "dump/collect/collect.h"

namespace trel::dump {
namespace {

Elem elem(uint64_t identity, uint64_t parent, std::string path) {
    Elem e;
    e.label = "Save";
    e.tag = "button";
    e.identity = identity;
    e.parentIdentity = parent;
    e.path = std::move(path);
    return e;
}

TEST(StableIds, Cases) {
    struct Step {
        Elem e;
        const char* kind;
        const char* want;
    };
    StableIds ids;
    Step steps[] = {
        {elem(77, 5, "w0.1"), "c", "123:c:77:5"},
        {elem(77, 5, "w0.2"), "c", "123:c:77:5#2"},
        {elem(77, 5, "w0.3"), "c", "123:c:77:5#3"},
        {elem(0, 5, "w0.4"), "c", "123:c:0:w0.4"},
        {elem(0, 9, "w0.4"), "c", "123:c:0:w0.4#2"},
        {elem(77, 5, "w0.1"), "t", "123:t:77:5"},  // kinds never collide
        {elem(18446744073709551615ull, 1, "x"), "c", "123:c:18446744073709551615:1"},
    };
    for (Step& s : steps) EXPECT_EQ(ids.next(s.e, s.kind, 123), s.want);
    StableIds negative;
    EXPECT_EQ(negative.next(elem(1, 2, ""), "c", -4), "-4:c:1:2");
}

TEST(RowJSON, Rounding) {
    struct Case {
        double in, want;
    } cases[] = {{10.25, 10.3}, {-10.25, -10.3}, {2.04, 2.0}, {0.05, 0.1}, {7, 7}};
    for (const Case& c : cases) {
        Elem e = elem(1, 2, "w0");
        e.x = e.y = e.w = e.h = c.in;
        nlohmann::json row = controlRowJSON(e, 0, 1);
        EXPECT_DOUBLE_EQ(row["x"].get<double>(), c.want) << c.in;
        EXPECT_DOUBLE_EQ(row["h"].get<double>(), c.want) << c.in;
        nlohmann::json line = textRowJSON(e, 0, 1);
        EXPECT_DOUBLE_EQ(line["highlightBbox"]["w"].get<double>(), c.want) << c.in;
    }
}

TEST(RowJSON, ControlRowOptionalKeys) {
    Elem e = elem(1, 2, "w0");
    e.x = 1;
    nlohmann::json plain = controlRowJSON(e, 3, 99);
    EXPECT_EQ(plain["index"], 3);
    EXPECT_EQ(plain["target"], (nlohmann::json{{"source", "ax"}, {"pid", 99}}));
    EXPECT_EQ(plain["enabled"], true);
    EXPECT_TRUE(plain["textVersion"].is_null());
    EXPECT_TRUE(plain["numberOfCharacters"].is_null());
    EXPECT_TRUE(plain["selected"].is_null());
    EXPECT_TRUE(plain["expanded"].is_null());
    for (const char* absent : {"value", "subrole", "default"}) EXPECT_FALSE(plain.contains(absent));

    e.identifier = "";
    EXPECT_FALSE(controlRowJSON(e, 0, 99)["target"].contains("id"));
    e.identifier = "save-button";
    e.value = "v";
    e.subrole = "AXSecureTextField";
    e.isDefault = true;
    e.selected = false;
    e.numberOfCharacters = 4;
    nlohmann::json full = controlRowJSON(e, 0, 99);
    EXPECT_EQ(full["target"]["id"], "save-button");
    EXPECT_EQ(full["value"], "v");
    EXPECT_EQ(full["subrole"], "AXSecureTextField");
    EXPECT_EQ(full["default"], true);
    EXPECT_EQ(full["selected"], false);
    EXPECT_EQ(full["numberOfCharacters"], 4);
}

TEST(RowJSON, TextRowIsAPointWithItsExtentApart) {
    Elem e = elem(1, 2, "w0");
    e.tag = "text";
    e.x = 10;
    e.y = 20;
    e.w = 30;
    e.h = 12;
    nlohmann::json row = textRowJSON(e, 12, 5);
    EXPECT_EQ(row["index"], 12);
    EXPECT_EQ(row["w"], 0);
    EXPECT_EQ(row["h"], 0);
    EXPECT_EQ(row["highlightBbox"],
              (nlohmann::json{{"x", 10.0}, {"y", 20.0}, {"w", 30.0}, {"h", 12.0}}));
    EXPECT_EQ(row["target"], (nlohmann::json{{"source", "ax"}, {"pid", 5}}));
    EXPECT_FALSE(row.contains("actions"));
}

TEST(PassBudget, Cases) {
    using O = std::optional<int64_t>;
    struct Case {
        O budget, total;
        int64_t elapsed;
        O want;
    } cases[] = {
        {O(), O(), 500, O()},  {300, O(), 5000, 300}, {300, 1000, 0, 300},
        {300, 1000, 900, 100}, {300, 1000, 999, 1},   {300, 1000, 1200, 1},
        {O(), 1000, 200, 800}, {O(), 1000, 998, 2},   {O(), 1000, 1000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dumpPassBudget(c.budget, c.total, c.elapsed), c.want)
            << c.budget.value_or(-1) << "/" << c.total.value_or(-1) << " at " << c.elapsed;
}

}  // namespace
}  // namespace trel::dump
