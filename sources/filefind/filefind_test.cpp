#include "sources/filefind/filefind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/in_process_mac.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::MDValue;

constexpr const char* QUERY = "kMDItemFSName == '*.txt'";

// A Mac on real time whose Spotlight answers `QUERY` (and others) as `queries` says.
class SearchWorld {
  public:
    explicit SearchWorld(const json& queries) {
        auto mac = platform::testing::InProcessMac::fromJSON(
            json{{"fileSearch", {{"queries", queries}}}}.dump());
        EXPECT_TRUE(mac) << (mac ? "" : mac.error().describe());
        if (mac) mac_ = std::move(*mac);
    }
    json run(json request) {
        if (!request.contains("query")) request["query"] = QUERY;
        if (!request.contains("scopes")) request["scopes"] = json::array({"/Users/me"});
        return fileFindReply(request.dump());
    }
    std::vector<json> searches() {
        std::vector<json> out;
        for (auto& e : mac_->journal())
            if (e.value("kind", "") == "file-search") out.push_back(e);
        return out;
    }

  private:
    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

json L(std::vector<std::string> texts) {
    return json(std::move(texts));
}

json item(const std::string& path, json extra = json::object()) {
    json i = {{"kMDItemPath", path}};
    for (const auto& [k, v] : extra.items()) i[k] = v;
    return i;
}

json date(const char* iso) {
    return {{"date", iso}};
}

json oneQuery(json results, json more = json::object()) {
    json q = {{"results", std::move(results)}};
    for (const auto& [k, v] : more.items()) q[k] = v;
    return {{QUERY, q}};
}

std::vector<std::string> hitPaths(const json& reply) {
    std::vector<std::string> out;
    for (const auto& h : reply["hits"]) out.push_back(h["path"]);
    return out;
}

json bad(const char* word, const char* detail) {
    return {{"ok", false}, {"error", word}, {"detail", detail}};
}

// ---- the request -----------------------------------------------------------------------------

struct RequestCase {
    const char* name;
    std::string input;
    json expected;
};

class FileFindRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(FileFindRequestTest, RefusedInTheLocalSourceWords) {
    SearchWorld w({{"unreadable", {{"parses", false}}}, {"refused", {{"starts", false}}}});
    EXPECT_EQ(fileFindReply(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileFindRequestTest,
    ::testing::Values(
        RequestCase{"not_an_object", "[1]", bad("bad_input", "arguments are not a JSON object")},
        RequestCase{"no_query", R"({"scopes":["/a"]})", bad("bad_input", "query is required")},
        RequestCase{"blank_query", R"({"query":" \n","scopes":["/a"]})",
                    bad("bad_input", "query is required")},
        RequestCase{"no_scopes", R"({"query":"x"})", bad("bad_input", "scopes are required")},
        RequestCase{"scopes_as_text", R"({"query":"x","scopes":"/a"})",
                    bad("bad_input", "scopes are required")},
        RequestCase{"only_empty_scopes", R"({"query":"x","scopes":["",1,null]})",
                    bad("bad_input", "scopes are required")},
        RequestCase{"unreadable_query", R"({"query":"unreadable","scopes":["/a"]})",
                    bad("bad_query", "Spotlight could not read the query")},
        RequestCase{"start_refused", R"({"query":"refused","scopes":["/a"]})",
                    bad("failed", "Spotlight would not start the query")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileFind, QueryScopesAndSortGoToSpotlightUnchanged) {
    SearchWorld w(oneQuery(json::array()));
    json r = w.run({{"scopes", L({"~/Documents", "", "/Users/me/"})}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    auto s = w.searches();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["query"], QUERY);
    EXPECT_EQ(s[0]["scopes"], L({"~/Documents", "/Users/me/"}));
    EXPECT_EQ(s[0]["sort"], "kMDItemLastUsedDate");
    EXPECT_EQ(s[0]["ascending"], false);
    EXPECT_EQ(s[0]["batching"], 0.05);
}

// ---- order -----------------------------------------------------------------------------------

struct SortCase {
    json sortBy;
    std::string attribute;
    std::vector<std::string> order;
};

class FileFindSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(FileFindSortTest, NewestFirstByTheChosenDate) {
    SearchWorld w(oneQuery(json::array(
        {item("/Users/me/a", {{"kMDItemLastUsedDate", date("2024-01-03T00:00:00Z")},
                              {"kMDItemDateAdded", date("2024-01-01T00:00:00Z")},
                              {"kMDItemFSContentChangeDate", date("2024-01-02T00:00:00Z")}}),
         item("/Users/me/b", {{"kMDItemLastUsedDate", date("2024-01-02T00:00:00Z")},
                              {"kMDItemDateAdded", date("2024-01-03T00:00:00Z")},
                              {"kMDItemFSContentChangeDate", date("2024-01-01T00:00:00Z")}}),
         item("/Users/me/c", {{"kMDItemLastUsedDate", date("2024-01-01T00:00:00Z")},
                              {"kMDItemDateAdded", date("2024-01-02T00:00:00Z")},
                              {"kMDItemFSContentChangeDate", date("2024-01-03T00:00:00Z")}})})));
    json request = json::object();
    if (!GetParam().sortBy.is_null()) request["sortBy"] = GetParam().sortBy;
    json r = w.run(request);
    EXPECT_EQ(w.searches().at(0)["sort"], GetParam().attribute);
    EXPECT_EQ(hitPaths(r), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileFindSortTest,
    ::testing::Values(
        SortCase{nullptr, "kMDItemLastUsedDate", {"/Users/me/a", "/Users/me/b", "/Users/me/c"}},
        SortCase{"added", "kMDItemDateAdded", {"/Users/me/b", "/Users/me/c", "/Users/me/a"}},
        SortCase{"modified",
                 "kMDItemFSContentChangeDate",
                 {"/Users/me/c", "/Users/me/a", "/Users/me/b"}},
        SortCase{"Added", "kMDItemLastUsedDate", {"/Users/me/a", "/Users/me/b", "/Users/me/c"}},
        SortCase{7, "kMDItemLastUsedDate", {"/Users/me/a", "/Users/me/b", "/Users/me/c"}}));

// ---- classification --------------------------------------------------------------------------

struct ClassCase {
    const char* name;
    json request;  // scopes, blocked, excludeComponents, excludeSuffixes
    std::string path;
    const char* expected;  // "hit", "noise" or "blocked"
};

class FileFindClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(FileFindClassTest, BlockedNoiseOrHit) {
    const auto& c = GetParam();
    SearchWorld w(oneQuery(json::array({item(c.path)})));
    json r = w.run(c.request);
    ASSERT_EQ(r["ok"], true) << r.dump();
    const std::string got = r["blocked"] == 1 ? "blocked" : r["noise"] == 1 ? "noise" : "hit";
    EXPECT_EQ(got, c.expected) << r.dump();
    EXPECT_EQ(r["hits"].size() + r["noise"].get<int>() + r["blocked"].get<int>(), 1u);
}

const json NESTED = json::array({"/Users/me", "/Users/me/Projects/"});

INSTANTIATE_TEST_SUITE_P(
    Rows, FileFindClassTest,
    ::testing::Values(
        ClassCase{"longest_scope_is_the_root",
                  {{"scopes", NESTED}, {"excludeComponents", L({"projects"})}},
                  "/Users/me/Projects/app/x.txt",
                  "hit"},
        ClassCase{"folder_under_the_root",
                  {{"scopes", NESTED}, {"excludeComponents", L({"app"})}},
                  "/Users/me/Projects/app/x.txt",
                  "noise"},
        ClassCase{"shorter_scope_when_alone",
                  {{"scopes", L({"/Users/me"})}, {"excludeComponents", L({"projects"})}},
                  "/Users/me/Projects/app/x.txt",
                  "noise"},
        ClassCase{"scope_matched_in_any_case",
                  {{"scopes", L({"/users/ME"})}, {"excludeComponents", L({"users"})}},
                  "/Users/me/x.txt",
                  "hit"},
        ClassCase{"blocked_folder_itself",
                  {{"blocked", L({"/Users/me/Private/"})}},
                  "/Users/me/Private",
                  "blocked"},
        ClassCase{"blocked_in_any_case",
                  {{"blocked", L({"/Users/me/Private/"})}},
                  "/users/ME/private/a.txt",
                  "blocked"},
        ClassCase{"blocked_is_not_a_word_prefix",
                  {{"blocked", L({"/Users/me/Private/"})}},
                  "/Users/me/PrivateNotes/a.txt",
                  "hit"},
        ClassCase{"blocked_before_noise",
                  {{"blocked", L({"/Users/me/x"})}, {"excludeComponents", L({"x"})}},
                  "/Users/me/x/y",
                  "blocked"},
        ClassCase{"suffix_on_a_folder",
                  {{"excludeSuffixes", L({".APP"})}},
                  "/Users/me/Tools/Thing.app/Contents/x",
                  "noise"},
        ClassCase{"suffix_not_on_the_own_name",
                  {{"excludeSuffixes", L({".app"})}},
                  "/Users/me/Thing.app",
                  "hit"},
        ClassCase{"component_folder",
                  {{"excludeComponents", L({"node_modules"})}},
                  "/Users/me/web/node_modules/left-pad/index.js",
                  "noise"},
        ClassCase{"component_own_name",
                  {{"excludeComponents", L({"node_modules"})}},
                  "/Users/me/web/node_modules",
                  "noise"},
        ClassCase{"component_in_any_case",
                  {{"excludeComponents", L({"Build"})}},
                  "/Users/me/BUILD/x.o",
                  "noise"},
        ClassCase{"component_is_a_whole_name",
                  {{"excludeComponents", L({"build"})}},
                  "/Users/me/builds/x.o",
                  "hit"},
        // "Café" typed composed (U+00E9); file names often come back decomposed (e, U+0301).
        ClassCase{"blocked_composed_meets_decomposed",
                  {{"blocked", L({"/Users/me/Caf\u00e9/"})}},
                  "/Users/me/Cafe\u0301/menu.pdf",
                  "blocked"},
        ClassCase{"blocked_decomposed_meets_composed",
                  {{"blocked", L({"/Users/me/Cafe\u0301"})}},
                  "/Users/me/caf\u00c9/menu.pdf",
                  "blocked"},
        ClassCase{"blocked_accent_is_no_prefix",
                  {{"blocked", L({"/Users/me/Cafe"})}},
                  "/Users/me/Cafe\u0301/menu.pdf",
                  "hit"},
        ClassCase{"scope_composed_meets_decomposed",
                  {{"scopes", L({"/Users/me/Caf\u00e9"})}, {"excludeComponents", L({"users"})}},
                  "/Users/me/Cafe\u0301/menu.pdf",
                  "hit"},
        ClassCase{"component_composed_meets_decomposed",
                  {{"excludeComponents", L({"r\u00e9sum\u00e9s"})}},
                  "/Users/me/Re\u0301sume\u0301s/cv.pdf",
                  "noise"},
        ClassCase{"suffix_composed_meets_decomposed",
                  {{"excludeSuffixes", L({".caf\u00e9"})}},
                  "/Users/me/x.cafe\u0301/y",
                  "noise"},
        ClassCase{"outside_every_scope_whole_path",
                  {{"scopes", L({"/Users/me"})}, {"excludeComponents", L({"volumes"})}},
                  "/Volumes/disk/x.txt",
                  "noise"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileFind, ResultsThatAreNotItemsOrHaveNoPathAreSkipped) {
    SearchWorld w(oneQuery(json::array(
        {nullptr, {{"kMDItemDisplayName", "x"}}, item("/Users/me/a"), {{"kMDItemPath", 5}}})));
    json r = w.run(json::object());
    EXPECT_EQ(hitPaths(r), std::vector<std::string>{"/Users/me/a"});
    EXPECT_EQ(r["total"], 4);
    EXPECT_EQ(r["noise"], 0);
    EXPECT_EQ(r["blocked"], 0);
}

// ---- hits ------------------------------------------------------------------------------------

TEST(FileFind, HitDescribesTheItem) {
    SearchWorld w(oneQuery(json::array(
        {item("/Users/me/Docs/report.pdf",
              {{"kMDItemDisplayName", "Report"},
               {"kMDItemContentType", "com.adobe.pdf"},
               {"kMDItemKind", "PDF document"},
               {"kMDItemLastUsedDate", date("2024-05-01T10:20:30Z")},
               {"kMDItemFSContentChangeDate", date("2024-04-01T08:00:00+02:00")},
               {"kMDItemContentModificationDate", date("2020-01-01T00:00:00Z")},
               {"kMDItemDateAdded", date("2023-01-01T00:00:00Z")},
               {"kMDItemFSSize", 123456}}),
         item("/Users/me/old/", {{"kMDItemDisplayName", 5},
                                 {"kMDItemContentType", true},
                                 {"kMDItemLastUsedDate", 0},
                                 {"kMDItemFSContentChangeDate", {{"date", 0}}},
                                 {"kMDItemContentModificationDate", {{"date", 315532800}}},
                                 {"kMDItemDateAdded", {{"date", 315532799}}},
                                 {"kMDItemFSSize", "12"}}),
         item("/Users/me/none",
              {{"kMDItemFSContentChangeDate", date("1979-12-31T23:59:59Z")},
               {"kMDItemContentModificationDate", date("1970-01-01T00:00:00Z")}})})));
    json r = w.run({{"sortBy", "none"}});
    ASSERT_EQ(r["hits"].size(), 3u) << r.dump();
    EXPECT_EQ(r["hits"][0], json({{"path", "/Users/me/Docs/report.pdf"},
                                  {"name", "Report"},
                                  {"contentType", "com.adobe.pdf"},
                                  {"kind", "PDF document"},
                                  {"lastUsed", "2024-05-01T10:20:30Z"},
                                  {"modified", "2024-04-01T06:00:00Z"},
                                  {"added", "2023-01-01T00:00:00Z"},
                                  {"size", 123456}}));
    EXPECT_EQ(r["hits"][1], json({{"path", "/Users/me/old/"},
                                  {"name", "old"},
                                  {"contentType", nullptr},
                                  {"kind", nullptr},
                                  {"lastUsed", nullptr},
                                  {"modified", "1980-01-01T00:00:00Z"},
                                  {"added", nullptr},
                                  {"size", nullptr}}));
    EXPECT_EQ(r["hits"][2]["modified"], nullptr);
    EXPECT_EQ(r["hits"][2]["name"], "none");
}

// ---- bounds ----------------------------------------------------------------------------------

json manyResults(int n, const std::string& folder = "a") {
    json list = json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(item("/Users/me/" + folder + "/" + std::to_string(i)));
    return list;
}

TEST(FileFind, ScanBoundsTheHits) {
    SearchWorld w(oneQuery(manyResults(1200)));
    for (const auto& [scan, count] : std::vector<std::pair<json, size_t>>{
             {0, 1}, {5000, 1000}, {nullptr, 200}, {"50", 200}, {7.9, 7}, {true, 1}}) {
        json request = json::object();
        if (!scan.is_null()) request["scan"] = scan;
        json r = w.run(request);
        EXPECT_EQ(r["hits"].size(), count) << scan;
        EXPECT_EQ(r["total"], 1200);
    }
}

TEST(FileFind, AtMost5000ResultsAreExamined) {
    SearchWorld w(oneQuery(manyResults(5100, "skip")));
    json r = w.run({{"excludeComponents", L({"skip"})}});
    EXPECT_EQ(r["total"], 5100);
    EXPECT_EQ(r["noise"], 5000);
    EXPECT_EQ(r["hits"].size(), 0u);
}

TEST(FileFind, GatheringThatNeverEndsTimesOutWithWhatWasGathered) {
    SearchWorld w(oneQuery(manyResults(5), {{"gathering", {{"never", true}, {"early", 2}}}}));
    const auto start = std::chrono::steady_clock::now();
    json r = w.run({{"timeoutMs", 50}});
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r["timedOut"], true) << r.dump();
    EXPECT_EQ(r["total"], 2);
    EXPECT_EQ(r["hits"].size(), 2u);
    EXPECT_GE(r["ms"].get<int>(), 100);
    EXPECT_GE(waited, 0.1);
    EXPECT_LT(waited, 5.0);
}

TEST(FileFind, DelayedGatheringIsAwaited) {
    SearchWorld w(oneQuery(manyResults(5), {{"gathering", {{"after", 0.2}, {"early", 1}}}}));
    json r = w.run({{"timeoutMs", 10000}});
    EXPECT_EQ(r["timedOut"], false) << r.dump();
    EXPECT_EQ(r["total"], 5);
    EXPECT_GE(r["ms"].get<int>(), 200);
    EXPECT_LT(r["ms"].get<int>(), 5000);
}

TEST(FileFind, TimeOutIsClampedTo15Seconds) {
    SearchWorld w(oneQuery(manyResults(1), {{"gathering", {{"never", true}}}}));
    json r = w.run({{"timeoutMs", 60000}});
    EXPECT_EQ(r["timedOut"], true) << r.dump();
    EXPECT_GE(r["ms"].get<int>(), 15000);
    EXPECT_LT(r["ms"].get<int>(), 16000);
}

// ---- helpers ---------------------------------------------------------------------------------

TEST(FileFindHelpers, Strings) {
    const json args = {{"list", {"a", "", 3, " b ", std::string(5, 'x') + "\u00e9\u0301", "c"}},
                       {"text", "a"}};
    EXPECT_EQ(ffStrings(args, "list", 3),
              (std::vector<std::string>{"a", " b ", "xxxxx\u00e9\u0301"}));
    EXPECT_EQ(ffStrings(args, "list", 10, 6)[2], "xxxxx\u00e9\u0301");
    EXPECT_EQ(ffStrings(args, "list", 10, 2)[2], "xx");
    EXPECT_TRUE(ffStrings(args, "text", 10).empty());
    EXPECT_TRUE(ffStrings(args, "none", 10).empty());
}

TEST(FileFindHelpers, Within) {
    EXPECT_TRUE(ffWithin("/A/b/", "/a/B"));
    EXPECT_TRUE(ffWithin("/a/b", "/a/b/c"));
    EXPECT_FALSE(ffWithin("/a/b", "/a/bc"));
    EXPECT_FALSE(ffWithin("/a/b//", "/a/b"));
    EXPECT_TRUE(ffWithin("/a/b//", "/a/b//c"));
    EXPECT_TRUE(ffWithin("/\u00c5/", "/a\u030a"));
    EXPECT_TRUE(ffWithin("/A\u030a", "/\u00e5/x"));
    EXPECT_FALSE(ffWithin("/a", "/a\u030a"));
}

TEST(FileFindHelpers, Dates) {
    auto at = [](double s) { return MDValue{MDValue::Kind::Date, "", s}; };
    EXPECT_EQ(ffIso(at(315532800)), "1980-01-01T00:00:00Z");
    EXPECT_EQ(ffIso(at(315532799.5)), nullptr);
    EXPECT_EQ(ffIso(at(1714558830.9)), "2024-05-01T10:20:30Z");
    EXPECT_EQ(ffIso(at(253402300799)), "9999-12-31T23:59:59Z");
    EXPECT_EQ(ffIso(at(253402300800)), nullptr);
    EXPECT_EQ(ffIso(MDValue{MDValue::Kind::Number, "", 1714558830}), nullptr);
    EXPECT_EQ(ffIso(MDValue{}), nullptr);
}

}  // namespace
}  // namespace trel::sources
