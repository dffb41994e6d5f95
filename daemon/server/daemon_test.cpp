#include "daemon/server/daemon.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace trel::daemon {
namespace {

TEST(DaemonArgumentsTest, TheLastUsableFlagWins) {
    const int32_t parent = static_cast<int32_t>(::getppid());
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> socket;
        int32_t parentPid;
    } cases[] = {
        {{}, std::nullopt, parent},
        {{"--socket=/a", "--socket=/b"}, "/b", parent},
        {{"--socket="}, "", parent},
        {{"--parent-pid=42"}, std::nullopt, 42},
        {{"--parent-pid=42", "--parent-pid=abc"}, std::nullopt, 42},
        {{"--parent-pid="}, std::nullopt, parent},
        {{"--parent-pid=-3"}, std::nullopt, -3},
        {{"--parent-pid=+7"}, std::nullopt, 7},
        {{"--parent-pid=2147483648"}, std::nullopt, parent},
        {{"--parent-pid=12x"}, std::nullopt, parent},
        {{"socket=/c", "--other", "--parent-pid=9"}, std::nullopt, 9},
    };
    for (const auto& c : cases) {
        auto got = parseDaemonArguments(c.args);
        EXPECT_EQ(got.socketPath, c.socket);
        EXPECT_EQ(got.parentPid, c.parentPid);
    }
}

TEST(DaemonArgumentsTest, TheDefaultSocketIsNamedAfterTheProcess) {
    auto made = defaultDaemonSocketPath();
    ASSERT_TRUE(made.ok()) << made.error().describe();
    const std::string path = *made;
    const std::string stem = "/trel-ax-" + std::to_string(::getpid()) + "-";
    const size_t at = path.rfind(stem);
    ASSERT_NE(at, std::string::npos) << path;
    const std::string rest = path.substr(at + stem.size());
    ASSERT_EQ(rest.size(), 9u) << path;
    EXPECT_EQ(rest.substr(4), ".sock");
    const int n = std::stoi(rest.substr(0, 4));
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9999);
}

}  // namespace
}  // namespace trel::daemon
