#include "sim/world/journal.h"

#include <gtest/gtest.h>

namespace trel::sim {
namespace {

using nlohmann::json;

TEST(Journal, PatternsMatchBySubset) {
    const json entry = {{"kind", "perform"},
                        {"action", "AXPress"},
                        {"ref", {501, 7}},
                        {"value", {{"point", {1, 2}}}},
                        {"pid", 77}};
    struct Case {
        json pattern;
        bool matches;
    };
    const Case cases[] = {
        {json::object(), true},
        {{{"kind", "perform"}}, true},
        {{{"kind", "perform"}, {"action", "AXPress"}}, true},
        {{{"kind", "perform"}, {"action", "AXCancel"}}, false},
        {{{"missing", 1}}, false},
        {{{"ref", {501, 7}}}, true},
        {{{"ref", {501}}}, false},  // arrays are equal or not
        {{{"value", {{"point", {1, 2}}}}}, true},
        {{{"value", json::object()}}, true},  // objects nest by the same rule
        {{{"pid", 77.0}}, true},              // numbers by value
    };
    for (const auto& c : cases)
        EXPECT_EQ(journalMatches(entry, c.pattern), c.matches) << c.pattern.dump();
}

TEST(Journal, NumbersEntriesAndFindsAfterASequenceNumber) {
    Journal j;
    EXPECT_EQ(j.lastSeq(), 0u);
    EXPECT_EQ(j.append({{"kind", "a"}}), 1u);
    EXPECT_EQ(j.append({{"kind", "b"}}), 2u);
    EXPECT_EQ(j.append({{"kind", "a"}}), 3u);
    EXPECT_EQ(j.since(1).size(), 2u);
    EXPECT_EQ(j.find({{"kind", "a"}}, 0).value()["seq"], 1);
    EXPECT_EQ(j.find({{"kind", "a"}}, 1).value()["seq"], 3);
    EXPECT_FALSE(j.find({{"kind", "a"}}, 3));
}

TEST(Journal, KeepsTheLatestEntriesOnly) {
    Journal j;
    for (size_t i = 0; i < Journal::MAX_ENTRIES + 5; ++i) j.append({{"i", i}});
    EXPECT_EQ(j.since(0).size(), Journal::MAX_ENTRIES);
    EXPECT_EQ(j.since(0).front()["seq"], 6);
    EXPECT_EQ(j.lastSeq(), Journal::MAX_ENTRIES + 5);
}

}  // namespace
}  // namespace trel::sim
