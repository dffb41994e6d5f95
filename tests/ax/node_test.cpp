// Node records: the batched read, its fall-back, labels, prose and static facts.
#include "ax/node.h"

#include <gtest/gtest.h>

#include "ax/ax_health.h"
#include "tests/ax/readers_world.h"
#include "tests/ax/world_fixture.h"

namespace trel::ax {
namespace {

using platform::AXElement;
using testing::Counters;

struct ReadNodeCase {
    const char* element;
    bool record;             // whether a record comes back
    const char* title;       // expected title, "" for none
    int64_t messages;        // counted messages the read costs
    int64_t streak;          // the streak afterwards
    int64_t cannotComplete;  // rise of the cannot-complete count
};

TEST(ReadNode, Outcomes) {
    testing::World world(testing::READERS_WORLD);
    const ReadNodeCase cases[] = {
        {"save", true, "Save", 1, 0, 0},              // the exact answer
        {"short", true, "Short", 16, 0, 0},           // 14 values: fall back to single reads
        {"extra", true, "Extra", 16, 0, 0},           // 16 values
        {"batchRefused", true, "Refused", 16, 0, 0},  // another error code: fall back as well
        {"batchTimesOut", false, "", 1, 1, 1},        // the application did not answer
        {"", false, "", 1, 1, 0},                     // a destroyed element
    };
    for (const auto& c : cases) {
        testing::resetCounters();
        const AXElement e = *c.element ? world.element(c.element) : AXElement(4100, 999999);
        auto node = readNode(e);
        EXPECT_EQ(node.has_value(), c.record) << c.element;
        if (node) {
            EXPECT_EQ(node->title.value_or(""), c.title) << c.element;
        }
        EXPECT_EQ(Counters::now(), (Counters{c.messages, c.streak, c.cannotComplete})) << c.element;
    }
}

TEST(ReadNode, FieldsConvertAsTheReadersDo) {
    testing::World world(testing::READERS_WORLD);
    for (const char* name : {"save", "short"}) {  // batched and single reads agree
        auto n = readNode(world.element(name));
        ASSERT_TRUE(n);
        EXPECT_EQ(n->role, "AXButton");
        if (std::string(name) == "save") {
            EXPECT_FALSE(n->enabled);
            EXPECT_EQ(n->identifier, "save-button");
            EXPECT_EQ(n->subrole, "AXDefaultButton");
        } else {
            EXPECT_TRUE(n->enabled);
            EXPECT_EQ(n->subrole, std::nullopt);
        }
        EXPECT_EQ(n->help, std::nullopt);
        EXPECT_EQ(n->placeholder, std::nullopt);
        EXPECT_EQ(n->selected, std::nullopt);
        EXPECT_EQ(n->expanded, std::nullopt);
        EXPECT_TRUE(n->children.empty());
    }
    auto labelled = readNode(world.element("labelled"));
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->titleUIElement, world.element("caption"));
    EXPECT_EQ(labelled->selected, true);
    EXPECT_EQ(labelled->expanded, false);
    auto odd = readNode(world.element("oddKinds"));
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->enabled);  // a text is no number
    EXPECT_EQ(odd->selected, std::nullopt);
    EXPECT_EQ(odd->title, std::nullopt);  // a point is no text
    EXPECT_EQ(odd->position, std::nullopt);
    auto win = readNode(world.element("win"));
    ASSERT_TRUE(win);
    EXPECT_EQ(win->children.size(), 16u);
    EXPECT_EQ(win->position, (platform::AXPoint{0, 0}));
    EXPECT_EQ(win->size, (platform::AXSize{800, 600}));
}

TEST(ReadNode, LabelAndProse) {
    testing::World world(testing::READERS_WORLD);
    auto label = [&](const char* name) { return readNode(world.element(name))->label(); };
    EXPECT_EQ(label("blank"), "Close");
    EXPECT_EQ(label("long"), std::string(80, 'v'));
    EXPECT_EQ(label("helpOnly"), "help text");
    testing::resetCounters();
    auto labelled = readNode(world.element("labelled"));
    EXPECT_EQ(labelled->label(), "Name");  // the title element read live: title, then value
    EXPECT_EQ(ax::axMessageCount.load(), 3);

    auto prose = [&](const char* name, int64_t max) {
        return readNode(world.element(name))->prose(max);
    };
    EXPECT_EQ(prose("prose", 220), "one two three");
    EXPECT_EQ(prose("prose", 5), "one t");
    EXPECT_EQ(prose("prose", 0), "");
    EXPECT_EQ(prose("long", 220), std::string(200, 'v'));
    EXPECT_EQ(prose("helpOnly", 100), "");  // help and placeholder are no prose
    EXPECT_EQ(prose("save", 100), "Save");
}

TEST(NodeStaticFacts, SettableAndParameterised) {
    testing::World world(testing::READERS_WORLD);
    testing::resetCounters();
    EXPECT_EQ(NodeStaticFacts::read(world.element("labelled")),
              (NodeStaticFacts{{"expanded", "selected_text_range"}, {"string_for_range"}}));
    EXPECT_EQ(NodeStaticFacts::read(world.element("save")), NodeStaticFacts{});
    EXPECT_EQ(NodeStaticFacts::read(AXElement(4100, 999999)), NodeStaticFacts{});
    EXPECT_EQ(Counters::now(), Counters{}) << "static facts are not counted";
}

}  // namespace
}  // namespace trel::ax
