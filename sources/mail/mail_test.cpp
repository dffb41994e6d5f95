#include "sources/mail/mail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_runner.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::fail;
using testing::LocalSourceWorld;
using testing::ScriptHome;

const std::string US(W3_US), RS(W3_RS);

struct AddressCase {
    const char* name;
    json value;
    std::optional<std::string> address;
};

class MailAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MailAddressTest, Check) {
    EXPECT_EQ(mlAddress(GetParam().value), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MailAddressTest,
    ::testing::Values(AddressCase{"plain", "ana@example.com", "ana@example.com"},
                      AddressCase{"trimmed", " \tana@example.com\n", "ana@example.com"},
                      AddressCase{"display_name", "Ana <ana@example.com>", std::nullopt},
                      AddressCase{"angle_brackets", "<ana@example.com>", std::nullopt},
                      AddressCase{"no_period_after_at", "ana@example", std::nullopt},
                      AddressCase{"period_first_after_at", "ana@.com", std::nullopt},
                      AddressCase{"period_last_after_at", "ana@com.", std::nullopt},
                      AddressCase{"two_ats", "ana@b@c.d", std::nullopt},
                      AddressCase{"space_inside", "an a@b.c", std::nullopt},
                      AddressCase{"comma", "a,b@c.d", std::nullopt},
                      AddressCase{"semicolon", "a;b@c.d", std::nullopt},
                      AddressCase{"quote", "a\"b@c.d", std::nullopt},
                      AddressCase{"not_text", 42, std::nullopt},
                      AddressCase{"longest", std::string(244, 'a') + "@b.example",
                                  std::string(244, 'a') + "@b.example"},
                      AddressCase{"too_long", std::string(245, 'a') + "@b.example", std::nullopt},
                      AddressCase{"unicode", "j\xc3\xb6rg@b\xc3\xbc.de",
                                  "j\xc3\xb6rg@b\xc3\xbc.de"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressesCase {
    const char* name;
    json args;
    std::vector<std::string> list;
    json refused;
};

class MailAddressesTest : public ::testing::TestWithParam<AddressesCase> {};

TEST_P(MailAddressesTest, List) {
    MlAddresses got = mlAddresses(GetParam().args, "to");
    EXPECT_EQ(got.list, GetParam().list);
    EXPECT_EQ(got.refused ? *got.refused : json(), GetParam().refused);
}

json twentyOne() {
    json a = json::array();
    for (int i = 0; i < 21; ++i) a.push_back("a" + std::to_string(i) + "@b.c");
    return a;
}

const json NOT_A_LIST = fail("bad_input", "to must be a list of at most 20 email addresses");
const json NOT_ADDRESSES = fail("bad_input", "to must hold email addresses only");

INSTANTIATE_TEST_SUITE_P(
    Rows, MailAddressesTest,
    ::testing::Values(
        AddressesCase{"absent", json::object(), {}, nullptr},
        AddressesCase{"empty_list", {{"to", json::array()}}, {}, nullptr},
        AddressesCase{
            "trimmed_in_order", {{"to", {" b@c.d", "a@c.d "}}}, {"b@c.d", "a@c.d"}, nullptr},
        AddressesCase{"single_text", {{"to", "a@b.c"}}, {}, NOT_A_LIST},
        AddressesCase{"twenty_one", {{"to", twentyOne()}}, {}, NOT_A_LIST},
        AddressesCase{"one_bad", {{"to", {"a@b.c", "Ana <a@b.c>"}}}, {}, NOT_ADDRESSES},
        AddressesCase{"null_element", {{"to", {nullptr}}}, {}, NOT_ADDRESSES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailAddresses, TwentyAreAccepted) {
    json a = twentyOne();
    a.erase(a.size() - 1);
    EXPECT_EQ(mlAddresses({{"cc", a}}, "cc").list.size(), 20u);
    EXPECT_EQ(*mlAddresses({{"cc", "x"}}, "cc").refused,
              fail("bad_input", "cc must be a list of at most 20 email addresses"));
}

struct IdCase {
    const char* name;
    std::string id;
    std::optional<std::string> decimal;
};

class MailIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(MailIdTest, Decimal) {
    EXPECT_EQ(mlMessageId(GetParam().id), GetParam().decimal);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MailIdTest,
    ::testing::Values(IdCase{"plain", "42", "42"}, IdCase{"zero_padded", "0042", "42"},
                      IdCase{"zero", "000", "0"}, IdCase{"plus", "+42", std::nullopt},
                      IdCase{"minus", "-42", std::nullopt}, IdCase{"letter", "4a", std::nullopt},
                      IdCase{"inner_space", "4 2", std::nullopt}, IdCase{"empty", "", std::nullopt},
                      IdCase{"largest", "9223372036854775807", "9223372036854775807"},
                      IdCase{"too_large", "9223372036854775808", std::nullopt},
                      IdCase{"arabic_digits", "\xd9\xa4\xd9\xa2", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string error;
    json reply;
};

class MailFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MailFailureTest, Reply) {
    EXPECT_EQ(mlFailure(GetParam().error), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MailFailureTest,
    ::testing::Values(
        FailureCase{"not_found", "0:310: execution error: not_found: no mailbox Projects (9001)",
                    fail("not_found", "no mailbox Projects")},
        FailureCase{"cut_at_parenthesis", "execution error: not_found: no mailbox A (old) (9001)",
                    fail("not_found", "no mailbox A")},
        FailureCase{"trimmed", "not_found:  \"no account X.\"", fail("not_found", "no account X")},
        FailureCase{"empty_detail", "execution error: not_found: (9001)", fail("not_found")},
        FailureCase{"mail_error",
                    "0:5: execution error: Mail got an error: Can’t get account \"x\". (-1728)",
                    fail("failed", "0:5: Mail got an error: Can’t get account \"x\".")},
        FailureCase{"positive_number", "execution error: odd (42)", fail("failed", "odd")},
        FailureCase{"number_only_at_the_end", "execution error: a (1) b",
                    fail("failed", "a (1) b")},
        FailureCase{"nothing_left", "execution error:  (-1)",
                    fail("failed", "Mail refused the request")},
        FailureCase{"empty", "", fail("failed", "Mail refused the request")},
        FailureCase{"runner_text", "osascript did not start",
                    fail("failed", "osascript did not start")}),
    [](const auto& info) { return std::string(info.param.name); });

std::string row(const std::string& id, const std::string& delta, const std::string& subject = "s",
                const std::string& read = "false") {
    return id + US + "iCloud" + US + "INBOX" + US + subject + US + "ana@x.y" + US + delta + US +
           read + RS;
}

TEST(MailRows, NewestFirstStableAndChecked) {
    const double now = 1772893800;  // 2026-03-07T09:30:00-05:00
    const std::string out =
        row("1", "-60") + row("2", "-10") + row("3", "-60") + row("4", "soon") + "5" + US +
        "short" + RS + row("6", "-5", std::string(301, 'x'), "true") + RS + "7" + US + "iCloud" +
        US + "INBOX" + US + "" + US + "ana@x.y" + US + "-5" + US + "TRUE" + US + "extra" + RS;
    std::vector<json> rows = mlParseRows(out, now, LocalCalendar("America/New_York"));
    std::vector<std::string> ids;
    for (auto& r : rows) ids.push_back(r["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"6", "7", "2", "1", "3", "4"}));
    EXPECT_EQ(rows[0], json({{"id", "6"},
                             {"account", "iCloud"},
                             {"mailbox", "INBOX"},
                             {"subject", std::string(300, 'x') + "..."},
                             {"from", "ana@x.y"},
                             {"date", "2026-03-07T09:29:55-05:00"},
                             {"read", true}}));
    EXPECT_EQ(rows[1]["subject"], nullptr);
    EXPECT_EQ(rows[1]["read"], false);
    EXPECT_EQ(rows[2]["subject"], "s");
    // A time that is not a number reads as the distant past.
    EXPECT_EQ(rows[5]["date"].get<std::string>().substr(0, 2), "00") << rows[5].dump();
}

struct TargetsCase {
    const char* name;
    std::optional<std::string> account, mailbox;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
};

class MailTargetsTest : public ::testing::TestWithParam<TargetsCase> {};

TEST_P(MailTargetsTest, Statements) {
    const std::string s = mlTargets(GetParam().account, GetParam().mailbox);
    for (const auto& h : GetParam().has) EXPECT_NE(s.find(h), std::string::npos) << h << "\n" << s;
    for (const auto& l : GetParam().lacks)
        EXPECT_EQ(s.find(l), std::string::npos) << l << "\n" << s;
}

const std::string DEFAULT_SET = "repeat with acct in (every account whose enabled is true)";
const std::string UNIFIED = "if (count of targets) is 0 then set targets to {inbox}";

INSTANTIATE_TEST_SUITE_P(
    Rows, MailTargetsTest,
    ::testing::Values(
        TargetsCase{
            "default",
            {},
            {},
            {DEFAULT_SET, UNIFIED, "mailbox \"INBOX\" of acct", "whose name contains \"inbox\""},
            {"not_found"}},
        TargetsCase{"inbox_alias", {}, "INBOX", {DEFAULT_SET, UNIFIED}, {"not_found"}},
        TargetsCase{
            "spam_any_case", {}, "SpAm", {"set targets to {junk mailbox}\n"}, {DEFAULT_SET, "\""}},
        TargetsCase{"sent_items", {}, "Sent Items", {"set targets to {sent mailbox}\n"}, {}},
        TargetsCase{"bin", {}, "bin", {"set targets to {trash mailbox}\n"}, {}},
        TargetsCase{"named",
                    {},
                    "Projects \"Q\"",
                    {"repeat with acct in every account\n",
                     "set mbx to mailbox \"Projects \\\"Q\\\"\" of acct\n",
                     "set mbx to mailbox \"Projects \\\"Q\\\"\"\n",
                     "error \"not_found: no mailbox \" & \"Projects \\\"Q\\\"\" number 9001"},
                    {DEFAULT_SET}},
        TargetsCase{
            "account_inbox",
            "Work",
            {},
            {"set acct to account \"Work\"\n",
             "error \"not_found: no account \" & \"Work\" number 9001",
             "set mbx to mailbox \"INBOX\" of acct\n",
             "first mailbox of acct whose name contains \"inbox\"\n",
             "error \"not_found: no mailbox \" & \"INBOX\" number 9001", "set targets to {mbx}"},
            {DEFAULT_SET}},
        TargetsCase{"account_inbox_as_given",
                    "Work",
                    "Inbox",
                    {"set mbx to mailbox \"Inbox\" of acct\n", "whose name contains \"inbox\"\n"},
                    {}},
        TargetsCase{"account_alias_untranslated",
                    "Work",
                    "spam",
                    {"set mbx to mailbox \"spam\" of acct\n", "whose name contains \"spam\"\n"},
                    {"junk mailbox"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mail running and allowed; the script tool keeps each script (script.N) and prints out.N (with
// err.N: that error, exit status 1).
class MailOpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world_ = std::make_unique<LocalSourceWorld>(
            testing::worldWith({{"apps", json::array({{{"pid", 40},
                                                       {"bundleId", "com.apple.mail"},
                                                       {"name", "Mail"},
                                                       {"running", true}}})},
                                {"automation", {{"com.apple.mail", {{"probe", 0}}}}}}));
        ASSERT_TRUE(world_->ready());
        home_.tool(
            "n=$(ls \"$HOME\" | grep -c '^script\\.'); cat > \"$HOME/script.$n\"\n"
            "cat \"$HOME/out.$n\" 2>/dev/null\n"
            "if [ -f \"$HOME/err.$n\" ]; then cat \"$HOME/err.$n\" >&2; exit 1; fi");
    }
    void answer(int n, const std::string& out) {
        home_.write("out." + std::to_string(n), out + "\n");
    }
    std::vector<std::string> scripts() { return home_.scripts(); }
    json run(std::string_view op, const json& args = json::object()) {
        return world_->run(op, args);
    }
    ScriptHome home_;
    std::unique_ptr<LocalSourceWorld> world_;
};

TEST_F(MailOpTest, SearchFirstLimitRowsOfAllFound) {
    answer(0, row("1", "-30") + row("2", "-10") + row("3", "-20"));
    json reply = run("mail_search", {{"query", " plan \"x\" "}, {"limit", 2}, {"mailbox", "junk"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["total"], 3);
    EXPECT_EQ(reply["truncated"], true);
    ASSERT_EQ(reply["messages"].size(), 2u);
    EXPECT_EQ(reply["messages"][0]["id"], "2");
    EXPECT_EQ(reply["messages"][1]["id"], "3");
    auto s = scripts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rfind(std::string(W3_PRELUDE) + "tell application \"Mail\"\n", 0), 0u);
    EXPECT_NE(s[0].find("set targets to {junk mailbox}\n"), std::string::npos);
    EXPECT_NE(s[0].find("of (messages of mb whose subject contains \"plan \\\"x\\\"\" or sender "
                        "contains \"plan \\\"x\\\"\")\n"),
              std::string::npos);
    EXPECT_NE(s[0].find("if i > 300 then exit repeat"), std::string::npos);
}

TEST_F(MailOpTest, SearchFindingNothing) {
    answer(0, "");
    EXPECT_EQ(
        run("mail_search", {{"query", "zzz"}}),
        json({{"ok", true}, {"messages", json::array()}, {"total", 0}, {"truncated", false}}));
}

TEST_F(MailOpTest, ReadById) {
    const std::string body = "line one" + US + "still the body";
    answer(0, "Hello" + US + "Ana <ana@x.y>" + US + "me@x.y, you@x.y, " + US + "" + US + "-3600" +
                  US + "true" + US + "Work" + US + "INBOX" + US + "23" + US + body);
    json reply = run("mail_read", {{"id", " 0042 "}, {"account", "Work"}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"message",
                            {{"id", "42"},
                             {"subject", "Hello"},
                             {"from", "Ana <ana@x.y>"},
                             {"to", {"me@x.y", "you@x.y"}},
                             {"cc", json::array()},
                             {"date", "2026-03-07T08:30:00-05:00"},
                             {"read", true},
                             {"account", "Work"},
                             {"mailbox", "INBOX"},
                             {"body", body},
                             {"truncated", false}}}}));
    auto s = scripts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("set found to first message of mb whose id is 42\n"), std::string::npos);
    EXPECT_NE(s[0].find("set acct to account \"Work\"\n"), std::string::npos);
    EXPECT_NE(s[0].find("if n > 20000 then set c to text 1 thru 20000 of c"), std::string::npos);
}

struct ReadCase {
    const char* name;
    std::string length;
    bool truncated;
};

class MailReadLengthTest : public MailOpTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(MailReadLengthTest, Truncated) {
    answer(0, "s" + US + "f" + US + US + US + "x" + US + "false" + US + US + US +
                  GetParam().length + US + "b");
    json reply = run("mail_read", {{"id", "7"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["message"]["truncated"], GetParam().truncated);
    EXPECT_EQ(reply["message"]["date"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, MailReadLengthTest,
                         ::testing::Values(ReadCase{"exactly", "20000", false},
                                           ReadCase{"one_more", "20001", true},
                                           ReadCase{"padded", "0000020001", true},
                                           ReadCase{"padded_small", "0000000012", false},
                                           ReadCase{"huge", "99999999999999999999999", true},
                                           ReadCase{"not_a_number", "lots", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpFailure {
    const char* name;
    const char* op;
    json args;
    std::string out, err;
    json reply;
    size_t scripts;
};

class MailOpFailureTest : public MailOpTest, public ::testing::WithParamInterface<OpFailure> {};

TEST_P(MailOpFailureTest, Reply) {
    const auto& c = GetParam();
    if (!c.out.empty()) answer(0, c.out);
    if (!c.err.empty()) home_.write("err.0", c.err);
    EXPECT_EQ(run(c.op, c.args), c.reply);
    EXPECT_EQ(scripts().size(), c.scripts);
}

const json BAD_ID = fail("bad_input", "id must be the number mail_search returned");

INSTANTIATE_TEST_SUITE_P(
    Rows, MailOpFailureTest,
    ::testing::Values(
        OpFailure{"query_required",
                  "mail_search",
                  {{"query", "  "}},
                  "",
                  "",
                  fail("bad_input", "query is required"),
                  0},
        OpFailure{"id_with_plus", "mail_read", {{"id", "+42"}}, "", "", BAD_ID, 0},
        OpFailure{"id_with_letter", "mail_read", {{"id", "4a"}}, "", "", BAD_ID, 0},
        OpFailure{"id_too_large", "mail_read", {{"id", "99999999999999999999"}}, "", "", BAD_ID, 0},
        OpFailure{"read_short_output",
                  "mail_read",
                  {{"id", "42"}},
                  "a" + US + "b",
                  "",
                  fail("not_found", "no message with that id"),
                  1},
        OpFailure{"no_mailbox",
                  "mail_search",
                  {{"query", "q"}, {"mailbox", "Gone (old)"}},
                  "",
                  "0:1: execution error: not_found: no mailbox Gone (old) (9001)",
                  fail("not_found", "no mailbox Gone"),
                  1},
        // A mailbox named with the words of a refusal is only a name.
        OpFailure{"mailbox_named_like_a_refusal",
                  "mail_search",
                  {{"query", "q"}, {"mailbox", "not authorized -- missing"}},
                  "",
                  "0:1: execution error: not_found: no mailbox not authorized -- missing (9001)",
                  fail("not_found", "no mailbox not authorized -- missing"),
                  1},
        OpFailure{"refused", "mail_list_mailboxes", json::object(), "",
                  "execution error: Not authorized to send Apple events to Mail. (-1743)",
                  fail("access_off", "mail"), 1},
        OpFailure{"subject_required",
                  "mail_create_draft",
                  {{"to", {"a@b.c"}}},
                  "",
                  "",
                  fail("bad_input", "subject is required"),
                  0},
        OpFailure{"to_single_text",
                  "mail_create_draft",
                  {{"subject", "s"}, {"to", "a@b.c"}},
                  "",
                  "",
                  NOT_A_LIST,
                  0},
        OpFailure{"cc_not_addresses",
                  "mail_create_draft",
                  {{"subject", "s"}, {"cc", {"Ana <a@b.c>"}}},
                  "",
                  "",
                  fail("bad_input", "cc must hold email addresses only"),
                  0},
        OpFailure{"draft_not_made",
                  "mail_create_draft",
                  {{"subject", "s"}},
                  "done",
                  "",
                  fail("failed", "Mail did not make the draft"),
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailOpTest, RecentTriesTheLast30DaysThenTheFirst50) {
    answer(1, row("9", "-9999999"));
    json reply = run("mail_read", {{"limit", 50}});
    EXPECT_EQ(reply["total"], 1);
    ASSERT_EQ(reply["messages"].size(), 1u);
    EXPECT_EQ(reply["messages"][0]["id"], "9");
    auto s = scripts();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[0].find("of (messages of mb whose date received > ((current date) - 30 * days))"),
              std::string::npos);
    EXPECT_NE(s[0].find("if i > 300 then exit repeat"), std::string::npos);
    EXPECT_NE(s[0].find(DEFAULT_SET), std::string::npos);
    EXPECT_NE(s[1].find("set k to count of messages of mb\nif k > 50 then set k to 50\nset {ids"),
              std::string::npos);
    EXPECT_NE(s[1].find("of (messages 1 thru k of mb)"), std::string::npos);
    EXPECT_NE(s[1].find("if i > 50 then exit repeat"), std::string::npos);
}

TEST_F(MailOpTest, RecentWithRowsRunsOnce) {
    std::string out;
    for (int i = 0; i < 25; ++i) out += row(std::to_string(i), std::to_string(-i));
    answer(0, out);
    json reply = run("mail_read", {{"id", ""}});
    EXPECT_EQ(reply["total"], 25);
    EXPECT_EQ(reply["truncated"], true);
    EXPECT_EQ(reply["messages"].size(), 10u);
    EXPECT_EQ(scripts().size(), 1u);
}

TEST_F(MailOpTest, MailboxesAtMost300) {
    std::string out = "iCloud" + US + "INBOX" + US + "3" + RS + "iCloud" + US + "Odd" + US + "x" +
                      RS + "short" + US + "row" + RS;
    for (int i = 0; i < 310; ++i) out += "A" + US + "m" + std::to_string(i) + US + "0" + RS;
    answer(0, out);
    json reply = run("mail_list_mailboxes");
    ASSERT_EQ(reply["mailboxes"].size(), 300u);
    EXPECT_EQ(reply["mailboxes"][0],
              json({{"account", "iCloud"}, {"mailbox", "INBOX"}, {"unread", 3}}));
    EXPECT_EQ(reply["mailboxes"][1]["unread"], 0);
    EXPECT_EQ(reply["mailboxes"][2]["mailbox"], "m0");
}

TEST_F(MailOpTest, DraftIsMadeAndNeverSent) {
    answer(0, "draft");
    const std::string body = std::string(50001, 'b');
    json reply = run("mail_create_draft", {{"subject", " Hi "},
                                           {"to", {" a@b.c", "d@e.f"}},
                                           {"cc", {"g@h.i"}},
                                           {"body", body},
                                           {"account", "Work"}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"draft",
                            {{"subject", "Hi"},
                             {"to", {"a@b.c", "d@e.f"}},
                             {"cc", {"g@h.i"}},
                             {"opened", true},
                             {"sent", false}}}}));
    auto s = scripts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(
        s[0].find("{subject:\"Hi\", content:\"" + std::string(50000, 'b') + "\", visible:true}"),
        std::string::npos);
    EXPECT_NE(s[0].find("repeat with a in {\"a@b.c\", \"d@e.f\"}\nmake new to recipient"),
              std::string::npos);
    EXPECT_NE(s[0].find("repeat with a in {\"g@h.i\"}\nmake new cc recipient"), std::string::npos);
    EXPECT_NE(s[0].find("email addresses of account \"Work\""), std::string::npos);
    EXPECT_EQ(s[0].find("send "), std::string::npos);
}

TEST_F(MailOpTest, DraftBodyNotTextIsEmpty) {
    answer(0, "draft");
    json reply = run("mail_create_draft", {{"subject", "s"}, {"body", 42}});
    EXPECT_EQ(reply["draft"]["to"], json::array());
    auto s = scripts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("content:\"\", visible:true}"), std::string::npos);
    EXPECT_NE(s[0].find("repeat with a in {}\n"), std::string::npos);
    EXPECT_EQ(s[0].find("email addresses of account"), std::string::npos);
}

TEST_F(MailOpTest, ScriptsHave25Seconds) {
    home_.tool("cat >/dev/null; exec sleep 60");
    const double start = world_->clock.now();
    json reply;
    {
        testing::Ticker ticker(world_->clock);
        reply = run("mail_search", {{"query", "q"}});
    }
    const double took = world_->clock.now() - start;
    EXPECT_EQ(reply, fail("failed", "timed out"));
    EXPECT_GE(took, ML_SCRIPT_TIMEOUT);
    EXPECT_LT(took, ML_SCRIPT_TIMEOUT + 5);
}

}  // namespace
}  // namespace trel::sources
