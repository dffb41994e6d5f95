#include "sources/messages/messages.h"

#include <gtest/gtest.h>

#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::ScriptHome;

struct HandleCase {
    std::string raw;
    std::optional<std::string> handle;
};

class HandleTest : public ::testing::TestWithParam<HandleCase> {};

TEST_P(HandleTest, AddressOrPhoneNumber) {
    EXPECT_EQ(w3Handle(GetParam().raw), GetParam().handle) << GetParam().raw;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandleTest,
    ::testing::Values(HandleCase{"  ana@example.com \n", "ana@example.com"},
                      HandleCase{"a@b.c", "a@b.c"}, HandleCase{"a@@b.c", {}}, HandleCase{"a@b", {}},
                      HandleCase{"a b@c.d", {}}, HandleCase{"a@b.", {}}, HandleCase{"@b.c", {}},
                      HandleCase{"123456", {}}, HandleCase{"555-0123", "555-0123"},
                      HandleCase{"+1 (555) 010.2030", "+1 (555) 010.2030"},
                      HandleCase{"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7",
                                 "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7"},
                      HandleCase{"555 0123 x", {}}, HandleCase{"Ana Lima", {}},
                      HandleCase{"", {}}));

class MessagesSendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world_ = std::make_unique<testing::LocalSourceWorld>(
            testing::worldWith({{"apps", json::array({{{"pid", 30},
                                                       {"bundleId", "com.apple.MobileSMS"},
                                                       {"name", "Messages"},
                                                       {"running", true}}})},
                                {"automation", {{"com.apple.MobileSMS", {{"probe", 0}}}}}}));
        ASSERT_TRUE(world_->ready());
    }
    ScriptHome home_;
    std::unique_ptr<testing::LocalSourceWorld> world_;
};

TEST_F(MessagesSendTest, ServiceFromTheScriptAndTheTextCut) {
    home_.tool("cat > \"$HOME/script.txt\"; echo SMS");
    const std::string text(6000, 't');
    json reply = world_->run("messages_send", {{"to", " 555-0123 "}, {"text", text}});
    EXPECT_EQ(
        reply,
        json(
            {{"ok", true},
             {"sent",
              {{"to", "555-0123"}, {"service", "SMS"}, {"text", std::string(300, 't') + "..."}}}}));
    auto script = home_.read("script.txt");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("set msg to \"" + std::string(5000, 't') + "\"\n"), std::string::npos);
    EXPECT_NE(script->find("set who to \"555-0123\""), std::string::npos);
}

TEST_F(MessagesSendTest, ScriptHas20Seconds) {
    home_.tool("cat >/dev/null; exec sleep 60");
    const double start = world_->clock.now();
    json reply;
    {
        testing::Ticker ticker(world_->clock);
        reply = world_->run("messages_send", {{"to", "a@b.c"}, {"text", "hi"}});
    }
    const double took = world_->clock.now() - start;
    EXPECT_EQ(reply, json({{"ok", false}, {"error", "failed"}, {"detail", "timed out"}}));
    EXPECT_GE(took, MESSAGES_SEND_TIMEOUT);
    EXPECT_LT(took, MESSAGES_SEND_TIMEOUT + 5);
}

struct SendFailure {
    const char* name;
    json args;
    std::string tool;
    json reply;
};

class MessagesSendFailureTest : public MessagesSendTest,
                                public ::testing::WithParamInterface<SendFailure> {};

TEST_P(MessagesSendFailureTest, Reply) {
    home_.tool("cat >/dev/null; " + GetParam().tool);
    EXPECT_EQ(world_->run("messages_send", GetParam().args), GetParam().reply);
}

json fails(const char* word, const char* detail) {
    return {{"ok", false}, {"error", word}, {"detail", detail}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MessagesSendFailureTest,
    ::testing::Values(
        SendFailure{
            "to_required", {{"text", "hi"}}, "echo iMessage", fails("bad_input", "to is required")},
        SendFailure{"to_a_name",
                    {{"to", "Ana"}, {"text", "hi"}},
                    "echo iMessage",
                    fails("bad_input", "to must be a phone number or an email address")},
        SendFailure{"text_required",
                    {{"to", "a@b.c"}, {"text", "  "}},
                    "echo iMessage",
                    fails("bad_input", "text is required")},
        SendFailure{"script_error",
                    {{"to", "a@b.c"}, {"text", "hi"}},
                    "echo '0:5: execution error: Messages got an error: nope. (-1728)' >&2; exit 1",
                    fails("failed", "0:5: Messages got an error: nope.")},
        SendFailure{"refused",
                    {{"to", "a@b.c"}, {"text", "hi"}},
                    "echo 'execution error: Not authorized. (-1743)' >&2; exit 1",
                    fails("access_off", "messages")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel::sources
