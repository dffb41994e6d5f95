#include "dump/collect/text_lines.h"

#include <gtest/gtest.h>

#include <random>

namespace trel::dump {
namespace {

Elem text(std::string label, double x, double y, double w = 10, double h = 12, uint64_t row = 0,
          std::string tag = "text") {
    Elem e;
    e.label = std::move(label);
    e.tag = std::move(tag);
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.row = row;
    e.identity = static_cast<uint64_t>(x * 1000 + y) + 1;
    e.path = "w0." + e.label;
    e.parentIdentity = 7;
    return e;
}

std::vector<std::string> labels(const std::vector<Elem>& v) {
    std::vector<std::string> out;
    for (const Elem& e : v) out.push_back(e.label);
    return out;
}

using Labels = std::vector<std::string>;

TEST(MergeTableRows, Cases) {
    struct Case {
        const char* name;
        std::vector<Elem> in;
        Labels want;
    } cases[] = {
        {"no rows", {text("a", 0, 0), text("b", 50, 0)}, {"a", "b"}},
        {"single cell", {text("only", 0, 0, 10, 12, 9, "heading")}, {"only"}},
        {"gaps 10 and 30",
         {text("A", 10, 0, 40, 12, 5), text("B", 60, 0, 30, 12, 5), text("C", 120, 0, 20, 12, 5)},
         {"A B | C"}},
        {"right to left",
         {text("C", 120, 0, 20, 12, 5), text("B", 60, 0, 30, 12, 5), text("A", 10, 0, 40, 12, 5)},
         {"A B | C"}},
        {"equal x keep input order",
         {text("first", 10, 0, 5, 12, 5), text("second", 10, 1, 5, 12, 5)},
         {"first second"}},
        {"gap of exactly 24", {text("a", 0, 0, 10, 12, 5), text("b", 34, 0, 10, 12, 5)}, {"a b"}},
        {"gap of 24.5", {text("a", 0, 0, 10, 12, 5), text("b", 34.5, 0, 10, 12, 5)}, {"a | b"}},
        {"row stands where its first cell stood",
         {text("r1", 0, 0, 10, 12, 5), text("between", 0, 50), text("r2", 20, 0, 10, 12, 5),
          text("after", 0, 80)},
         {"r1 r2", "between", "after"}},
        {"two rows",
         {text("a", 0, 0, 10, 12, 5), text("x", 0, 20, 10, 12, 6), text("b", 12, 0, 10, 12, 5)},
         {"a b", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(labels(mergeTableRows(c.in)), c.want) << c.name;
}

TEST(MergeTableRows, MergedFrameAndIdentity) {
    Elem a = text("A", 10, 4, 40, 12, 5);
    Elem b = text("B", 60, 2, 30, 20, 5);
    Elem c = text("C", 120, 8, 20, 14, 5);
    a.actions = {"click"};
    std::vector<Elem> out = mergeTableRows({c, b, a});
    ASSERT_EQ(out.size(), 1u);
    const Elem& m = out[0];
    EXPECT_EQ(m.tag, "text");
    EXPECT_EQ(m.x, 10);
    EXPECT_EQ(m.y, 2);
    EXPECT_EQ(m.w, 130);
    EXPECT_EQ(m.h, 20);  // the tallest cell, not the span of the cells
    EXPECT_EQ(m.identity, a.identity);
    EXPECT_EQ(m.path, a.path);
    EXPECT_EQ(m.row, 5u);
    EXPECT_TRUE(m.actions.empty());
}

TEST(MergeTableRows, SingleCellKeptExactly) {
    Elem only = text("only", 3, 4, 10, 12, 9, "heading");
    only.identifier = "kept";
    std::vector<Elem> out = mergeTableRows({only});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tag, "heading");
    EXPECT_EQ(out[0].identifier, "kept");
}

TEST(MergeTableRows, CutsToMaxChars) {
    std::vector<Elem> cells = {text(std::string(300, 'a'), 0, 0, 10, 12, 5),
                               text(std::string(149, 'b'), 12, 0, 10, 12, 5)};
    std::vector<Elem> out = mergeTableRows(cells);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].label.size(), 400u);
}

TEST(CoalesceTextLines, Cases) {
    struct Case {
        const char* name;
        std::vector<Elem> in;
        Labels want;
    } cases[] = {
        {"empty", {}, {}},
        {"comma joins without a space",
         {text("Hello", 0, 0, 40), text(",", 42, 0, 4), text("world", 48, 0, 30)},
         {"Hello, world"}},
        {"y differs by exactly 4", {text("b", 20, 4), text("a", 0, 0)}, {"a b"}},
        {"y differs by 4.5: two lines ordered by y",
         {text("b", 0, 4.5), text("a", 20, 0)},
         {"a", "b"}},
        {"heights differ by more than 6",
         {text("a", 0, 0, 10, 12), text("b", 12, 0, 10, 19)},
         {"a", "b"}},
        {"tags differ", {text("a", 0, 0), text("b", 12, 0, 10, 12, 0, "heading")}, {"a", "b"}},
        {"gap over 24", {text("a", 0, 0, 10), text("b", 34.5, 0)}, {"a", "b"}},
        {"overlap joins", {text("a", 0, 0, 30), text("b", 10, 0)}, {"a b"}},
        {"sorted left to right within a line",
         {text("second", 12, 1), text("first", 0, 0)},
         {"first second"}},
        {"closing bracket", {text("(x", 0, 0), text(")", 11, 0)}, {"(x)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(labels(coalesceTextLines(c.in)), c.want) << c.name;
}

TEST(CoalesceTextLines, CharacterLimitCountsNoSeparator) {
    auto joined = [](int a, int b) {
        return coalesceTextLines({text(std::string(a, 'a'), 0, 0), text(std::string(b, 'b'), 5, 0)})
            .size();
    };
    EXPECT_EQ(joined(200, 201), 2u);
    EXPECT_EQ(joined(200, 200), 1u);
}

TEST(CoalesceTextLines, MergedLineHasRowZeroAndGrownFrame) {
    std::vector<Elem> out =
        coalesceTextLines({text("a", 0, 0, 10, 12, 5), text("b", 12, 1, 20, 16, 6)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].row, 0u);
    EXPECT_EQ(out[0].x, 0);
    EXPECT_EQ(out[0].y, 0);
    EXPECT_EQ(out[0].w, 32);
    EXPECT_EQ(out[0].h, 16);
    EXPECT_EQ(out[0].path, "w0.a");
}

// The line order is not transitive (y 0, 3, 6 chain within the tolerance). Whatever the input,
// the sort must stay in bounds, keep every element and keep equal elements in input order.
TEST(StableSortAnyOrder, WellDefinedForChainedLines) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 40);
    for (int round = 0; round < 60; ++round) {
        std::vector<Elem> v;
        const int n = 1 + round * 3;
        for (int i = 0; i < n; ++i)
            v.push_back(text(std::to_string(i), coord(rng), coord(rng) / 4.0));
        std::vector<Elem> out = coalesceTextLines(v);
        size_t parts = 0;
        for (const Elem& e : out) parts += 1 + std::count(e.label.begin(), e.label.end(), ' ');
        EXPECT_EQ(parts, v.size());
    }
    std::vector<Elem> same;
    for (int i = 0; i < 100; ++i) same.push_back(text(std::to_string(i), 0, 0));
    stableSortAnyOrder(same, [](const Elem& a, const Elem& b) { return a.x < b.x; });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(same[i].label, std::to_string(i));
}

TEST(StableSortAnyOrder, SortsValidOrderings) {
    std::mt19937 rng(11);
    std::vector<Elem> v;
    for (int i = 0; i < 500; ++i) v.push_back(text(std::to_string(i), rng() % 50, 0));
    std::vector<Elem> want = v;
    std::stable_sort(want.begin(), want.end(),
                     [](const Elem& a, const Elem& b) { return a.x < b.x; });
    stableSortAnyOrder(v, [](const Elem& a, const Elem& b) { return a.x < b.x; });
    EXPECT_EQ(labels(v), labels(want));
}

}  // namespace
}  // namespace trel::dump
