// `trel-ax daemon` against trel-sim: the accessibility reads answer through the real backend
// (focused element, hit test, selection, terminal text, dump, a web area's text with its embedded
// objects labelled), handles stay stable across requests, and a secure field's value reaches no
// reply.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/daemon/daemon_on_sim.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;

constexpr int PID = 501;
const std::string SECRET = "e2e-s3cret-Value";

json world() {
    json fields = json::array(
        {{{"id", "name"},
          {"role", "AXTextField"},
          {"frame", {100, 100, 200, 20}},
          {"attrs",
           {{"AXTitle", "Name"},
            {"AXValue", "hello world"},
            {"AXSelectedTextRange", {{"range", {6, 5}}}}}}},
         {{"id", "pw"},
          {"role", "AXSecureTextField"},
          {"frame", {100, 140, 200, 20}},
          {"attrs", {{"AXTitle", "Password"}, {"AXValue", SECRET}}}},
         {{"id", "term"}, {"role", "AXTextArea"}, {"attrs", {{"AXValue", "$ make\nok"}}}}});
    return {{"apps", json::array({{{"pid", PID},
                                   {"bundleId", "com.example.editor"},
                                   {"name", "Editor"},
                                   {"focused", "name"},
                                   {"children", json::array({{{"id", "win"},
                                                              {"role", "AXWindow"},
                                                              {"frame", {0, 0, 800, 600}},
                                                              {"attrs", {{"AXTitle", "Doc"}}},
                                                              {"children", fields}}})}}})},
            {"front", PID}};
}

class AxBackendE2E : public DaemonOnSimTest {
  protected:
    AxBackendE2E() : DaemonOnSimTest(SECRET) {}
};

TEST_F(AxBackendE2E, TheReadsAnswerThroughTheBackend) {
    start(world());
    json focused = call("focused");
    ASSERT_TRUE(focused.contains("result")) << focused;
    json f = focused["result"];
    EXPECT_EQ(f["role"], "AXTextField");
    EXPECT_EQ(f["label"], "Name");
    EXPECT_EQ(f["value"], "hello world");
    EXPECT_EQ(f["editable"], true);
    EXPECT_EQ(f["pid"], PID);
    const std::string handle = f["handleId"];
    EXPECT_EQ(handle.rfind("sh_501_", 0), 0u) << handle;

    json hit = call("hittest", {{"x", 110}, {"y", 110}});
    ASSERT_TRUE(hit.contains("result")) << hit;
    EXPECT_EQ(hit["result"]["handleId"], handle) << "one element, one handle across requests";
    EXPECT_EQ(hit["result"]["x"], 100);
    EXPECT_EQ(hit["result"]["w"], 200);

    json secure = call("hittest", {{"x", 110}, {"y", 150}});
    EXPECT_EQ(secure["result"]["role"], "AXSecureTextField");
    EXPECT_EQ(secure["result"]["label"], "Password");

    EXPECT_EQ(call("selection")["result"]["text"], "world");

    json term = call("terminaltext", {{"pid", PID}});
    EXPECT_EQ(term["result"], json({{"ok", true},
                                    {"text", "$ make\nok"},
                                    {"title", "Doc"},
                                    {"source", "accessibility"},
                                    {"truncated", false}}));

    json missing = call("terminaltext", {{"pid", 4242}});
    EXPECT_EQ(missing["error"]["data"]["error"], "no-focused-window") << missing;

    json d = call("dump", {{"pid", PID}, {"budgetMs", 2000}, {"totalMs", 4000}});
    ASSERT_TRUE(d.contains("result")) << d;
    EXPECT_NE(d["result"]["elements"].dump().find("Name"), std::string::npos) << d;
    EXPECT_EQ(d["result"]["partial"], false);

    json find = call("ax_find", {{"role", "AXTextField"}});
    ASSERT_TRUE(find.contains("result")) << find;
    EXPECT_EQ(find["result"]["elements"][0]["label"], "Name");
}

TEST_F(AxBackendE2E, ASecureFieldKeepsItsValue) {
    json w = world();
    w["apps"][0]["focused"] = "pw";
    start(w);
    json focused = call("focused");
    ASSERT_TRUE(focused.contains("result")) << focused;
    EXPECT_EQ(focused["result"]["role"], "AXSecureTextField");
    EXPECT_FALSE(focused["result"].contains("value"));
    EXPECT_EQ(call("selection")["result"]["text"], "");
}

TEST_F(AxBackendE2E, WebTextLabelsTheObjectsItsAttributedStringNames) {
    const std::string OBJ = "\xEF\xBF\xBC";  // U+FFFC, an embedded object
    // "Sign in", then a button, a link, the secure field and a secret-named field.
    const std::string text = "Sign in " + OBJ + OBJ + " or " + OBJ + OBJ;
    auto run = [](int64_t at, int64_t length, const char* attribute, const char* element) {
        json r = {{"range", {at, length}}};
        if (attribute) r["attrs"] = {{attribute, {{"element", element}}}};
        return r;
    };
    json runs = {run(0, 8, nullptr, nullptr),      run(8, 1, "AXAttachment", "go"),
                 run(9, 1, "AXLink", "help"),      run(10, 4, nullptr, nullptr),
                 run(14, 1, "AXAttachment", "pw"), run(15, 1, "AXAttachment", "secretName")};
    json web = {{"id", "web"},
                {"role", "AXWebArea"},
                {"frame", {0, 0, 800, 600}},
                {"params",
                 {{"AXTextMarkerRangeForUIElement", {{"markerRange", {"s", "e"}}}},
                  {"AXStringForTextMarkerRange", text},
                  {"AXAttributedStringForTextMarkerRange",
                   {{"attributed", {{"text", text}, {"runs", runs}}}}}}},
                {"children",
                 {{{"id", "go"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "Continue"}}}},
                  {{"id", "help"}, {"role", "AXLink"}, {"attrs", {{"AXDescription", "Help"}}}},
                  {{"id", "pw"},
                   {"role", "AXTextField"},
                   {"subrole", "AXSecureTextField"},
                   {"attrs", {{"AXValue", SECRET}}}},
                  {{"id", "secretName"},
                   {"role", "AXTextField"},
                   {"attrs", {{"AXValue", SECRET}, {"AXPlaceholderValue", "Password"}}}}}}};
    json w = world();
    w["apps"][0]["children"][0]["children"] = json::array({web});
    w["apps"][0].erase("focused");
    start(w);
    json got = call("text_markers", {{"pid", PID}});
    ASSERT_TRUE(got.contains("result")) << got;
    const json& r = got["result"];
    EXPECT_EQ(r["text"], "Sign in [Continue] [Help] or\n[Embedded controls: Continue | Help]") << r;
    EXPECT_EQ(r["strippedObjectCount"], 4);
    EXPECT_EQ(r["resolvedObjectCount"], 4);  // two objects labelled, two controls listed
    EXPECT_EQ(r["axCalls"], 3);
    // The whole text is known above: neither field's value, length nor hash is in it, and
    // call() finds the value nowhere in the reply.
}

}  // namespace
}  // namespace trel::tests
