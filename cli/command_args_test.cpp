#include "cli/command_args.h"

#include <gtest/gtest.h>

namespace trel::cli {
namespace {

// Rows whose arguments main must refuse with the usage error, and rows it must accept.
struct UsageCase {
    const char* command;
    Rest rest;
    bool usage;
};

bool refused(const UsageCase& c) {
    std::string cmd = c.command;
    if (cmd == "movewindow") return !readMoveWindowArgs(c.rest);
    if (cmd == "leavefullscreen") return !readLeaveFullscreenPid(c.rest);
    if (cmd == "unminimize") return !readUnminimizeArgs(c.rest);
    if (cmd == "raisewindow") return !readRaiseWindowArgs(c.rest);
    if (cmd == "apptabs") return !readAppTabsPid(c.rest);
    if (cmd == "focustab") return !readFocusTabArgs(c.rest);
    if (cmd == "point") return !readPointArgs(c.rest);
    if (cmd == "typeat") return !readTypeArgs(c.rest);
    if (cmd == "axsemantic") return !readAXSemanticArgs(c.rest);
    if (cmd == "dump") return !readDumpArgs(c.rest);
    if (cmd == "terminaltext") return !readTerminalTextPid(c.rest);
    ADD_FAILURE() << cmd;
    return false;
}

TEST(CommandArgs, UsageRows) {
    const UsageCase cases[] = {
        {"movewindow", {"123", "0", "0", "800", "600"}, false},
        {"movewindow", {"123", "0", "0", "800", "600", "1", "2", "x", "4"}, false},
        {"movewindow", {"abc", "0", "0", "800", "600"}, true},
        {"movewindow", {"123", "0", "0", "800"}, true},
        {"movewindow", {"2147483648", "0", "0", "800", "600"}, true},
        {"movewindow", {"601", "1e308", "0", "800", "600"}, true},
        {"movewindow", {"601", "0", "0", "inf", "600"}, true},
        {"movewindow", {"601", "0", "nan", "800", "600"}, true},
        {"movewindow", {"601", "-2e6", "0", "800", "600"}, true},
        {"movewindow", {"601", "-5000", "0", "800", "600"}, false},
        {"leavefullscreen", {"4242"}, false},
        {"leavefullscreen", {"--pid=4242"}, false},
        {"leavefullscreen", {"--pid=0"}, true},
        {"leavefullscreen", {"--pid=-5"}, true},
        {"leavefullscreen", {"--verbose"}, true},
        {"leavefullscreen", {}, true},
        {"leavefullscreen", {"--pid=abc", "12"}, true},
        {"unminimize", {"--pid=12", "--id=7"}, false},
        {"unminimize", {"--pid=12", "--id=0"}, true},
        {"unminimize", {"--pid=12", "--id="}, true},
        {"unminimize", {"--pid=12", "--id=4294967296"}, true},
        {"unminimize", {"--id=7"}, true},
        {"raisewindow", {"--pid=12"}, false},
        {"raisewindow", {"--pid=12", "--x=10", "--y=20", "--w=30", "--h=40"}, false},
        {"raisewindow", {"--pid=12", "--x=10", "--y=20"}, true},
        {"raisewindow", {"--pid=12", "--x=10", "--y=20", "--w=30", "--h=big"}, true},
        {"raisewindow", {"--x=10"}, true},
        {"raisewindow", {"--pid=12", "--x=nan", "--y=20", "--w=30", "--h=40"}, true},
        {"raisewindow", {"--pid=12", "--x=10", "--y=20", "--w=1e300", "--h=40"}, true},
        {"raisewindow", {"--pid=12", "--x=10", "--y=-inf", "--w=30", "--h=40"}, true},
        {"apptabs", {"-3"}, false},
        {"apptabs", {}, true},
        {"apptabs", {"99999999999"}, true},
        {"focustab", {"1", "2", "3"}, false},
        {"focustab", {"1", "2"}, true},
        {"focustab", {"1", "2", "x"}, true},
        {"point", {"10", "20.5"}, false},
        {"point", {"10"}, true},
        {"point", {"10", "y"}, true},
        {"point", {" 10", "20"}, true},
        {"point", {"nan", "20"}, true},
        {"point", {"10", "1e39"}, true},
        {"point", {"-infinity", "20"}, true},
        {"typeat", {"10", "20", "hi"}, false},
        {"typeat", {"10", "20"}, true},
        {"typeat", {"x", "20", "hi"}, true},
        {"axsemantic", {"10", "20", "increment"}, false},
        {"axsemantic", {"10", "20"}, true},
        {"dump", {"--pid=99999999999"}, true},
        {"dump", {"--pid=abc"}, false},
        {"terminaltext", {"abc"}, false},
        {"terminaltext", {"99999999999"}, true},
    };
    for (const auto& c : cases) {
        std::string shown = c.command;
        for (const auto& a : c.rest) shown += " " + a;
        EXPECT_EQ(refused(c), c.usage) << shown;
    }
}

TEST(CommandArgs, MoveWindowMatchRectangleNeedsAllFour) {
    auto a = readMoveWindowArgs({"123", "0", "0", "800", "600", "1", "2", "3", "4"});
    ASSERT_TRUE(a && a->match);
    EXPECT_EQ(*a->match, (RectArg{1, 2, 3, 4}));
    EXPECT_FALSE(readMoveWindowArgs({"123", "0", "0", "800", "600", "1", "2", "3"})->match);
    // A match value no display holds is no match rectangle, as an unreadable one is.
    EXPECT_FALSE(readMoveWindowArgs({"123", "0", "0", "800", "600", "nan", "2", "3", "4"})->match);
    EXPECT_FALSE(
        readMoveWindowArgs({"123", "0", "0", "800", "600", "1", "2", "3", "1e308"})->match);
}

TEST(CommandArgs, DumpFlags) {
    auto a = readDumpArgs({"--budget-ms=0", "--text-max=50"});
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->budgetMs);
    EXPECT_FALSE(a->shortTimeout());
    EXPECT_EQ(a->textMax, 120);
    EXPECT_TRUE(a->allowLazyA11y);
    a = readDumpArgs(
        {"--total-ms=300", "--text-max=5000", "--read-only", "--focused-window", "--pid=+42"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->totalMs, 300);
    EXPECT_TRUE(a->shortTimeout());
    EXPECT_EQ(a->textMax, 1000);
    EXPECT_FALSE(a->allowLazyA11y);
    EXPECT_TRUE(a->focusedWindow);
    EXPECT_EQ(a->targetPid, 42);
    // The first --pid= decides, even when it is not a number.
    EXPECT_FALSE(readDumpArgs({"--pid=abc", "--pid=12"})->targetPid);
}

TEST(CommandArgs, JoinedTexts) {
    EXPECT_EQ(readTypeArgs({"10", "20", "hello", "big", "world"})->text, "hello big world");
    EXPECT_EQ(readTypeArgs({"10", "20", "a  b", "c"})->text, "a  b c");
    EXPECT_FALSE(readAXSemanticArgs({"10", "20", "increment"})->value);
    EXPECT_EQ(readAXSemanticArgs({"10", "20", "set_selected", "true"})->value, "true");
    EXPECT_EQ(readTerminalTextPid({}), 0);
}

TEST(CommandArgs, PttMonitor) {
    auto a =
        readPttMonitorArgs({"--mic", "--mic-linger-ms=99999", "--mic-tap-ms=-4", "--trigger=both"});
    EXPECT_TRUE(a.mic);
    EXPECT_EQ(a.micLingerMs, 15000.0);
    EXPECT_EQ(a.micTapMs, 0.0);
    EXPECT_EQ(a.trigger, "both");
    a = readPttMonitorArgs({"right-command", "--mic-linger-ms=soon", "--mic-tap-ms=nan"});
    EXPECT_FALSE(a.mic);
    EXPECT_FALSE(a.micLingerMs);
    EXPECT_FALSE(a.micTapMs);
    EXPECT_EQ(a.trigger, "right-command");
    EXPECT_FALSE(readPttMonitorArgs({"-x"}).trigger);
}

}  // namespace
}  // namespace trel::cli
