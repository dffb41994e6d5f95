#include "windows/browsers/browser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ax/ax_health.h"
#include "cli/output.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"
#include "tests/support/world_trees.h"

namespace trel::windows {
namespace {

struct UrlCase {
    const char* text;
    std::optional<std::string> expected;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class NormalizedUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NormalizedUrlTest, Normalises) {
    EXPECT_EQ(normalizedURL(GetParam().text), GetParam().expected) << GetParam().text;
}

const UrlCase URL_CASES[] = {
    {"  HTTPS://Example.com/Path?q=1 \n", "HTTPS://Example.com/Path?q=1"},
    {"http://x y", std::nullopt},
    {"example .com", std::nullopt},
    {"example.com\xC2\xA0x", std::nullopt},  // no-break space inside
    {"https://example.com/a b", std::nullopt},
    {"", std::nullopt},
    {" \t ", std::nullopt},
    {"localhost:3000/api/v1", "https://localhost:3000/api/v1"},
    {"LOCALHOST", "https://LOCALHOST"},
    {"about:blank", std::nullopt},
    {"mailto:someone@example.com", std::nullopt},
    {"example", std::nullopt},
    {"example.c", std::nullopt},
    {"example.123", std::nullopt},
    {"github.com", "https://github.com"},
    {"docs.github.com/en/get-started", "https://docs.github.com/en/get-started"},
    {"//example.com/x", "https:////example.com/x"},  // empty pieces before the host are dropped
    {"192.168.0.1:8080", "https://192.168.0.1:8080"},
    {"1.2.3.4", "https://1.2.3.4"},
    {"1.2.3", std::nullopt},
    {"notes.md", std::nullopt},
    {"README.MD", std::nullopt},
    {"notes.md/page", "https://notes.md/page"},
    {"my_host.com", std::nullopt},
    {"caf\xC3\xA9.fr", "https://caf\xC3\xA9.fr"},
    {"cafe\xCC\x81.fr", "https://cafe\xCC\x81.fr"},  // decomposed accent: still a letter
    {"foo/bar", std::nullopt},
    {"example.com:notaport", "https://example.com:notaport"},
};

// The row number keeps names apart where texts differ only in punctuation or white space.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizedUrlTest, ::testing::ValuesIn(URL_CASES),
                         [](const ::testing::TestParamInfo<UrlCase>& info) {
                             return std::to_string(info.index) + "_" +
                                    tests::support::caseNameOf(info.param.text);
                         });

using nlohmann::json;

constexpr int32_t BROWSER_PID = 700;

// A browser with one window "win" holding `content`.
std::unique_ptr<platform::testing::InProcessMac> browserWith(const json& content) {
    const json world = {{"front", "com.google.Chrome"},
                        {"apps",
                         {{{"pid", BROWSER_PID},
                           {"bundleId", "com.google.Chrome"},
                           {"name", "Google Chrome"},
                           {"children",
                            {{{"id", "win"},
                              {"role", "AXWindow"},
                              {"frame", {0, 0, 1200, 800}},
                              {"children", content}}}}}}}};
    auto mac = platform::testing::InProcessMac::fromJSON(world.dump());
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().describe());
    ax::axErrorStreak = 0;
    return mac.ok() ? std::move(*mac) : nullptr;
}

platform::AXElement window(platform::testing::InProcessMac& mac) {
    return mac.withWorld([](trel::sim::World& w) { return *w.elementNamed("win"); });
}

json field(const std::string& id, const std::string& value, double y,
           const json& attrs = json::object()) {
    json a = attrs;
    a["AXValue"] = value;
    return {{"id", id}, {"role", "AXTextField"}, {"frame", {10, y, 400, 24}}, {"attrs", a}};
}

json webArea(const json& children) {
    return {{"id", "page"}, {"role", "AXWebArea"}, {"children", children}};
}

// `count` static texts and then `last`: `last` is element count + 2 of a search from the window.
json after(int count, const json& last) {
    json children = json::array();
    for (int i = 0; i < count; ++i)
        children.push_back({{"id", "text" + std::to_string(i)}, {"role", "AXStaticText"}});
    children.push_back(last);
    return children;
}

using tests::support::nested;

struct AddressCase {
    const char* name;
    json content;
    std::optional<std::string> expected;
};

TEST(WindowBrowserURL, Cases) {
    const json hinted = {{"AXDescription", "Address and search bar"}};
    const AddressCase cases[] = {
        {"only inside the web area",
         json::array({webArea(json::array({field("f", "https://inside.example/x", 10)}))}),
         std::nullopt},
        {"hinted wins though lower",
         json::array(
             {field("a", "https://higher.example/", 10), field("b", "lower.example", 300, hinted)}),
         "https://lower.example"},
        {"highest unhinted wins",
         json::array(
             {field("a", "https://low.example/", 300), field("b", "https://high.example/", 20)}),
         "https://high.example/"},
        {"same height keeps the first",
         json::array({{{"id", "g"},
                       {"role", "AXGroup"},
                       {"children", json::array({field("a", "https://first.example/", 50)})}},
                      field("b", "https://second.example/", 50)}),
         "https://first.example/"},
        {"a slash makes a candidate that normalising refuses",
         json::array({field("a", "notes/today", 10)}), std::nullopt},
        {"a bare name needs a hint", json::array({field("a", "example.com", 10)}), std::nullopt},
        {"hinted bare name",
         json::array({field("a", "example.com", 10, {{"AXIdentifier", "url-bar"}})}),
         "https://example.com"},
        {"search field and combo box count too",
         json::array({{{"id", "s"},
                       {"role", "AXComboBox"},
                       {"attrs", {{"AXValue", "https://c.example/"}}}}}),
         "https://c.example/"},
        {"a secure field is never read",
         json::array({{{"id", "s"},
                       {"role", "AXTextField"},
                       {"subrole", "AXSecureTextField"},
                       {"attrs", {{"AXValue", "https://s3cr3t.example/"}}}}}),
         std::nullopt},
        {"a secret-named field is never read",
         json::array({field("a", "https://s3cr3t.example/", 10, {{"AXTitle", "Password"}})}),
         std::nullopt},
        {"a secret-named address field beside the address bar",
         json::array({field("a", "https://s3cr3t.example/", 10, {{"AXHelp", "Passcode"}}),
                      field("b", "https://open.example/", 300)}),
         "https://open.example/"},
        {"an address field forty levels down",
         json::array({nested(field("a", "https://deep.example/", 10), 39)}),
         "https://deep.example/"},
        {"forty-one levels down is past the search",
         json::array({nested(field("a", "https://deep.example/", 10), 40)}), std::nullopt},
        {"the address as the 6000th element visited",
         after(5998, field("a", "https://far.example/", 10)), "https://far.example/"},
        {"the 6001st is past the search", after(5999, field("a", "https://far.example/", 10)),
         std::nullopt},
        {"static text never counts",
         json::array({{{"id", "s"},
                       {"role", "AXStaticText"},
                       {"attrs", {{"AXValue", "https://t.example/"}}}}}),
         std::nullopt},
    };
    for (const AddressCase& c : cases) {
        auto mac = browserWith(c.content);
        ASSERT_TRUE(mac);
        EXPECT_EQ(windowBrowserURL(window(*mac)), c.expected) << c.name;
    }
}

json tab(int i, const json& attrs, const char* role = "AXRadioButton") {
    return {{"id", "tab" + std::to_string(i)}, {"role", role}, {"attrs", attrs}};
}

json tabGroup(const std::string& id, const json& tabs) {
    return {{"id", id}, {"role", "AXTabGroup"}, {"children", tabs}};
}

std::vector<std::pair<std::string, bool>> pairs(const std::vector<Tab>& tabs) {
    std::vector<std::pair<std::string, bool>> out;
    for (const Tab& t : tabs) out.emplace_back(t.title, t.selected);
    return out;
}

TEST(WindowTabs, SelectionTitlesAndStrips) {
    using Pairs = std::vector<std::pair<std::string, bool>>;
    struct TabCase {
        const char* name;
        json content;
        Pairs expected;
    };
    const TabCase cases[] = {
        {"selection forms",
         json::array({tabGroup(
             "g", json::array({
                      tab(0, {{"AXTitle", "Bool"}, {"AXValue", true}}),
                      tab(1, {{"AXTitle", "One"}, {"AXValue", 1}}),
                      tab(2, {{"AXDescription", "Selected"}, {"AXValue", 0}, {"AXSelected", true}},
                          "AXTab"),
                      tab(3, {{"AXTitle", "   "}, {"AXValue", 0}}),
                      {{"id", "add"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "New Tab"}}}},
                  }))}),
         Pairs{{"Bool", true}, {"One", true}, {"Selected", true}, {"", false}}},
        {"a strip without tabs is passed over",
         json::array({tabGroup("empty", json::array({{{"id", "b"}, {"role", "AXButton"}}})),
                      tabGroup("real", json::array({tab(0, {{"AXTitle", "Real"}})}))}),
         Pairs{{"Real", false}}},
        {"a strip twenty-five levels down",
         json::array({nested(tabGroup("deep", json::array({tab(0, {{"AXTitle", "Deep"}})})), 24)}),
         Pairs{{"Deep", false}}},
        {"twenty-six levels down is past the search",
         json::array({nested(tabGroup("deep", json::array({tab(0, {{"AXTitle", "Deep"}})})), 25)}),
         Pairs{}},
        {"a strip as the 4000th element visited",
         after(3998, tabGroup("far", json::array({tab(0, {{"AXTitle", "Far"}})}))),
         Pairs{{"Far", false}}},
        {"the 4001st is past the search",
         after(3999, tabGroup("far", json::array({tab(0, {{"AXTitle", "Far"}})}))), Pairs{}},
        {"tabs inside the page do not count",
         json::array({webArea(
             json::array({tabGroup("page-tabs", json::array({tab(0, {{"AXTitle", "Page"}})}))}))}),
         Pairs{}},
    };
    for (const TabCase& c : cases) {
        auto mac = browserWith(c.content);
        ASSERT_TRUE(mac);
        EXPECT_EQ(pairs(windowTabs(window(*mac))), c.expected) << c.name;
    }
}

TEST(WindowTabs, AStripOfSixtyOneYieldsSixty) {
    json tabs = json::array();
    for (int i = 0; i < 61; ++i) tabs.push_back(tab(i, {{"AXTitle", "T" + std::to_string(i)}}));
    auto mac = browserWith(json::array({tabGroup("g", tabs)}));
    ASSERT_TRUE(mac);
    const std::vector<Tab> found = windowTabs(window(*mac));
    ASSERT_EQ(found.size(), 60u);
    EXPECT_EQ(found.back().title, "T59");
}

}  // namespace
}  // namespace trel::windows

namespace trel::windows {
namespace {

// `count` browsers, each with `windows` windows holding an address field and one tab.
std::unique_ptr<platform::testing::InProcessMac> manyBrowsers(int count, int windows) {
    json apps = json::array();
    for (int b = 0; b < count; ++b) {
        json children = json::array();
        for (int w = 0; w < windows; ++w) {
            const std::string id = "b" + std::to_string(b) + "w" + std::to_string(w);
            children.push_back(
                {{"id", id},
                 {"role", "AXWindow"},
                 {"children",
                  {{{"id", id + "field"},
                    {"role", "AXTextField"},
                    {"attrs",
                     {{"AXValue",
                       "https://site" + std::to_string(b) + ".example/" + std::to_string(w)}}}},
                   {{"id", id + "tabs"},
                    {"role", "AXTabGroup"},
                    {"children",
                     {{{"id", id + "tab"}, {"role", "AXTab"}, {"attrs", {{"AXTitle", id}}}}}}}}}});
        }
        apps.push_back({{"pid", 1000 + b},
                        {"bundleId", "com.example.browser" + std::to_string(b)},
                        {"name", "Browser " + std::to_string(b)},
                        {"children", children}});
    }
    auto mac = platform::testing::InProcessMac::fromJSON(json{{"apps", apps}}.dump());
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().describe());
    ax::axErrorStreak = 0;
    return mac.ok() ? std::move(*mac) : nullptr;
}

json captured(void (*run)()) {
    ::testing::internal::CaptureStdout();
    run();
    cli::flushOutput();
    return json::parse(::testing::internal::GetCapturedStdout(), nullptr, false);
}

TEST(BrowserLimits, EightBrowsersOfAddresses) {
    auto mac = manyBrowsers(9, 1);
    ASSERT_TRUE(mac);
    const json rows = captured(runBrowserUrls);
    ASSERT_EQ(rows.size(), 8u) << rows.dump();
    EXPECT_EQ(
        rows.back(),
        json({{"app", "Browser 7"}, {"url", "https://site7.example/0"}, {"frontmost", false}}));
}

TEST(BrowserLimits, TwelveWindowsEachUntilSixteenRows) {
    auto mac = manyBrowsers(3, 13);
    ASSERT_TRUE(mac);
    const json rows = captured(runBrowserTabs);
    // The second browser starts at 12 rows, under 16, and adds its 12; the third is not asked.
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows.back()["pid"], 1001);
    EXPECT_EQ(rows.back()["window"], 11);
    EXPECT_EQ(rows.back()["tabs"], json({{{"index", 0}, {"title", "b1w11"}, {"selected", false}}}));
}

}  // namespace
}  // namespace trel::windows
