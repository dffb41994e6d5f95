// `trel-ax daemon` against trel-sim: `ax_find` by the search predicate and by the walk, its
// cancellation, and acting on what it found by handle and by point (`axaction`, `pressat`,
// `typeat`, `axsemantic`, `typefocus`), with the diagnostics of each and no secure value in any
// reply or posted event.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/daemon/daemon_on_sim.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;

constexpr int PID = 521;
const std::string SECRET = "e2e-s3cret-Search";

json world(const std::string& focused = "name") {
    json web = {{"id", "web"},
                {"role", "AXWebArea"},
                {"frame", {0, 100, 800, 400}},
                {"searchPredicate", true},
                {"children",
                 {{{"id", "docs"},
                   {"role", "AXLink"},
                   {"frame", {10, 110, 60, 20}},
                   {"actions", {"AXPress"}},
                   {"attrs", {{"AXTitle", "Docs"}}}}}}};
    json controls = json::array(
        {{{"id", "save"},
          {"role", "AXButton"},
          {"frame", {10, 10, 80, 24}},
          {"actions", {"AXPress"}},
          {"attrs", {{"AXTitle", "Save"}}},
          {"children",
           {{{"id", "savetext"}, {"role", "AXStaticText"}, {"frame", {20, 14, 40, 16}}}}}},
         {{"id", "name"},
          {"role", "AXTextField"},
          {"frame", {100, 10, 200, 24}},
          {"settable", {"AXValue", "AXFocused", "AXSelectedTextRange"}},
          {"attrs", {{"AXValue", "hello world"}, {"AXTitle", "Name"}}}},
         {{"id", "pw"},
          {"role", "AXSecureTextField"},
          {"frame", {100, 50, 200, 24}},
          {"settable", {"AXValue"}},
          {"attrs", {{"AXTitle", "Password"}, {"AXValue", SECRET}}}},
         web});
    return {{"apps", json::array({{{"pid", PID},
                                   {"bundleId", "com.example.browser"},
                                   {"name", "Browser"},
                                   {"focused", focused},
                                   {"children", json::array({{{"id", "win"},
                                                              {"role", "AXWindow"},
                                                              {"frame", {0, 0, 800, 600}},
                                                              {"attrs", {{"AXTitle", "Page"}}},
                                                              {"children", controls}}})}}})},
            {"front", PID}};
}

class AxSearchE2E : public DaemonOnSimTest {
  protected:
    AxSearchE2E() : DaemonOnSimTest(SECRET) {}
};

TEST_F(AxSearchE2E, FindByPredicateAndWalkThenActByHandle) {
    start(world());
    json link = call("ax_find", {{"text", "docs"}, {"role", "link"}});
    ASSERT_TRUE(link.contains("result")) << link;
    EXPECT_EQ(link["result"]["method"], "search_predicate");
    ASSERT_EQ(link["result"]["count"], 1);
    const std::string linkHandle = link["result"]["elements"][0]["handleId"];
    EXPECT_EQ(link["result"]["elements"][0]["target"]["source"], "ax");
    ASSERT_EQ(journal("search-predicate").size(), 1u);

    json save = call("ax_find", {{"text", "save"}, {"role", "button"}});
    ASSERT_TRUE(save.contains("result")) << save;
    EXPECT_EQ(save["result"]["method"], "search_predicate_plus_dfs");
    ASSERT_EQ(save["result"]["count"], 1);
    EXPECT_EQ(save["result"]["elements"][0]["x"], 10.0);

    json pressed = call("axaction", {{"action", "press"}, {"handleId", linkHandle}, {"pid", PID}});
    ASSERT_TRUE(pressed.contains("result")) << pressed;
    EXPECT_EQ(pressed["result"]["method"], "axpress");
    json performs = journal("perform");
    ASSERT_EQ(performs.size(), 1u);
    EXPECT_EQ(performs[0]["element"], "docs");

    // A guess at the secure field finds nothing; a search by role shows it without its value.
    EXPECT_EQ(call("ax_find", {{"text", SECRET}})["result"]["count"], 0);
    json secure = call("ax_find", {{"role", "AXSecureTextField"}});
    ASSERT_TRUE(secure.contains("result")) << secure;

    json refused = call("ax_find", {{"pid", 4242}});
    EXPECT_EQ(refused["error"]["reason"], "unavailable") << refused;
    EXPECT_EQ(refused["error"]["message"], "No running app for pid 4242");
    EXPECT_EQ(refused["error"]["data"]["error"], "no-running-app");
}

TEST_F(AxSearchE2E, ActionsByPointAndTheirDiagnostics) {
    start(world());
    json pressed = call("pressat", {{"x", 25}, {"y", 20}});
    ASSERT_TRUE(pressed.contains("result")) << pressed;
    EXPECT_EQ(pressed["result"]["hit"], json({{"role", "button"}, {"label", "Save"}}));

    json typed = call("typeat", {{"x", 150}, {"y", 20}, {"text", "typed"}});
    ASSERT_TRUE(typed.contains("result")) << typed;
    EXPECT_EQ(typed["result"]["method"], "axvalue");
    EXPECT_EQ(typed["result"]["focused"], true);

    json selected =
        call("axsemantic",
             {{"x", 150}, {"y", 20}, {"operation", "select_text"}, {"argument", "absent"}});
    ASSERT_TRUE(selected.contains("error")) << selected;
    EXPECT_EQ(selected["error"]["message"],
              "semantic-operation-failed;hitPid=521;candidates=3;argUtf16=6;textCandidates=1;"
              "matches=0");
    EXPECT_EQ(selected["error"]["data"]["diagnostic"]["candidateCount"], 3);

    json guess = call("axsemantic",
                      {{"x", 150}, {"y", 60}, {"operation", "select_text"}, {"argument", SECRET}});
    EXPECT_EQ(guess["error"]["reason"], "permission_denied") << guess;
    EXPECT_EQ(guess["error"]["message"], "secure-field");

    json stale = call("axaction", {{"action", "press"}, {"handleId", "sh_521_0_99999"}});
    EXPECT_EQ(stale["error"]["reason"], "invalid_params") << stale;
    EXPECT_EQ(stale["error"]["message"], "Missing target handleId or x/y");
    json stalePoint = call(
        "axaction", {{"action", "press"}, {"handleId", "sh_521_0_99999"}, {"x", 25}, {"y", 20}});
    EXPECT_EQ(stalePoint["result"]["method"], "axpress") << stalePoint;
    json far = call("axaction", {{"action", "press"}, {"pid", 4294967296LL}, {"x", 25}, {"y", 20}});
    EXPECT_EQ(far["error"]["reason"], "invalid_params") << far;
}

TEST_F(AxSearchE2E, TypeFocusIntoAPasswordFieldPostsNothing) {
    start(world("pw"));
    json r = call("typefocus", {{"text", "guess"}});
    EXPECT_EQ(r["error"]["reason"], "permission_denied") << r;
    EXPECT_EQ(r["error"]["message"], "secure-field");
    EXPECT_EQ(journal("post-event").size(), 0u);
}

TEST_F(AxSearchE2E, CancellingASearchAnswersAborted) {
    json w = world();
    json many = json::array();
    for (int i = 0; i < 200; ++i) many.push_back({{"role", "AXGroup"}, {"elementLatencyMs", 20}});
    // Deeper than roots are looked for, so only the walk meets the slow groups.
    json nest = {{"role", "AXGroup"}, {"children", many}};
    for (int d = 0; d < 7; ++d) nest = {{"role", "AXGroup"}, {"children", {nest}}};
    w["apps"][0]["children"][0]["children"].push_back(nest);
    start(w);
    const int findId = ++id_;
    ASSERT_TRUE(client_->send({{"jsonrpc", "2.0"},
                               {"id", findId},
                               {"method", "ax_find"},
                               {"params", {{"text", "nothing here"}, {"budgetMs", 3000}}}}));
    // Once the search is walking the slow groups, cancel it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (journal("search-predicate").empty() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(client_->send({{"jsonrpc", "2.0"},
                               {"id", ++id_},
                               {"method", "cancel"},
                               {"params", {{"targetId", findId}}}}));
    auto reply = client_->readReply(findId, std::chrono::milliseconds(20000));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"]["reason"], "aborted") << *reply;
    EXPECT_EQ((*reply)["error"]["message"], "ax_find aborted");
}

}  // namespace
}  // namespace trel::tests
