// File search, Markdown vaults and the access ops as whole trel-ax processes against trel-sim: a
// home folder of real files for the vaults, Spotlight's canned results for `filefind`, and the
// contacts request; one JSON line out, exit status 0 and a silent stderr every time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;
namespace fs = std::filesystem;

json world() {
    return {{"contacts", {{"status", 0}, {"request", {{"after", 0.2}, {"status", 3}}}}},
            {"fileSearch",
             {{"queries",
               {{"kMDItemFSName == '*.pdf'",
                 {{"gathering", {{"after", 0.1}}},
                  {"results",
                   json::array({{{"kMDItemPath", "/Users/me/Docs/b.pdf"},
                                 {"kMDItemLastUsedDate", {{"date", "2024-05-02T00:00:00Z"}}}},
                                {{"kMDItemPath", "/Users/me/Docs/node_modules/x.pdf"}},
                                {{"kMDItemPath", "/Users/me/Private/a.pdf"},
                                 {"kMDItemLastUsedDate", {{"date", "2024-05-03T00:00:00Z"}}}},
                                {{"kMDItemPath", "/Users/me/a.pdf"},
                                 {"kMDItemDisplayName", "A"},
                                 {"kMDItemLastUsedDate", {{"date", "2024-05-01T00:00:00Z"}}},
                                 {"kMDItemFSSize", 10}}})}}},
                {"slow",
                 {{"gathering", {{"never", true}, {"early", 1}}},
                  {"results", json::array({{{"kMDItemPath", "/Users/me/s"}}})}}},
                {"broken ==", {{"parses", false}}}}}}}};
}

class FilesE2E : public support::SimTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startSim(world()));
        auto home = support::TempDir::create();
        ASSERT_TRUE(home) << home.error().describe();
        home_ = std::make_unique<support::TempDir>(std::move(*home));
    }

    json run(const std::vector<std::string>& args, const json& input) {
        support::RunOptions options;
        options.stdinText = input.dump();
        options.env = {{"HOME", home_->path()}};
        return support::oneJSONLine(sim_->runTrelAx(args, options));
    }
    void vault() {
        fs::create_directories(home_->file("Vault"));
        fs::create_directories(home_->file("Library/Application Support/obsidian"));
        std::ofstream(home_->file("Library/Application Support/obsidian/obsidian.json"))
            << json{{"vaults", {{"v1", {{"path", home_->file("Vault")}, {"open", true}}}}}}.dump();
    }

    std::unique_ptr<support::TempDir> home_;
};

TEST_F(FilesE2E, FileFindClassifiesInDateOrder) {
    json r = run({"filefind"}, {{"query", "kMDItemFSName == '*.pdf'"},
                                {"scopes", json::array({"/Users/me"})},
                                {"blocked", json::array({"/users/me/private"})},
                                {"excludeComponents", json::array({"node_modules"})}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["hits"].size(), 2u) << r.dump();
    EXPECT_EQ(r["hits"][0]["path"], "/Users/me/Docs/b.pdf");
    EXPECT_EQ(r["hits"][1], json({{"path", "/Users/me/a.pdf"},
                                  {"name", "A"},
                                  {"contentType", nullptr},
                                  {"kind", nullptr},
                                  {"lastUsed", "2024-05-01T00:00:00Z"},
                                  {"modified", nullptr},
                                  {"added", nullptr},
                                  {"size", 10}}));
    EXPECT_EQ(r["total"], 4);
    EXPECT_EQ(r["noise"], 1);
    EXPECT_EQ(r["blocked"], 1);
    EXPECT_EQ(r["timedOut"], false);
}

TEST_F(FilesE2E, FileFindTimesOutAndRefuses) {
    const auto start = std::chrono::steady_clock::now();
    json r =
        run({"filefind"}, {{"query", "slow"}, {"scopes", json::array({"/"})}, {"timeoutMs", 100}});
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r["timedOut"], true) << r.dump();
    EXPECT_EQ(r["total"], 1);
    EXPECT_GE(r["ms"].get<int>(), 100);
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(run({"filefind"}, {{"query", "broken =="}, {"scopes", json::array({"/"})}}),
              json({{"ok", false},
                    {"error", "bad_query"},
                    {"detail", "Spotlight could not read the query"}}));
    EXPECT_EQ(run({"filefind"}, {{"query", "x"}}),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "scopes are required"}}));
}

TEST_F(FilesE2E, VaultNotesOnDisk) {
    EXPECT_EQ(run({"localsource", "access"}, json::object())["obsidian"], "denied");
    vault();
    EXPECT_EQ(run({"localsource", "access"}, json::object())["obsidian"], "granted");
    json created = run({"localsource", "obsidian_create"},
                       {{"path", "Daily/2024-05-01"}, {"body", "Plan the trip"}});
    EXPECT_EQ(
        created,
        json({{"ok", true}, {"vault", "Vault"}, {"created", {{"path", "Daily/2024-05-01.md"}}}}));
    EXPECT_EQ(run({"localsource", "obsidian_append"},
                  {{"path", "Daily/2024-05-01.md"}, {"text", "pack"}})["ok"],
              true);
    auto text = support::readFile(home_->file("Vault/Daily/2024-05-01.md"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Plan the trip\npack\n");
    json found = run({"localsource", "obsidian_search"}, {{"query", "TRIP"}});
    ASSERT_EQ(found["notes"].size(), 1u) << found.dump();
    EXPECT_EQ(found["notes"][0]["snippet"], "Plan the trip");
    json read = run({"localsource", "obsidian_read"}, {{"path", "Daily/2024-05-01.md"}});
    EXPECT_EQ(read["note"]["body"], "Plan the trip\npack\n");
    EXPECT_EQ(
        run({"localsource", "obsidian_read"}, {{"path", "../.ssh/id_rsa"}}),
        json({{"ok", false}, {"error", "bad_input"}, {"detail", "path must be inside the vault"}}));
}

TEST_F(FilesE2E, ContactsRequestAsksAndReportsTheAnswer) {
    EXPECT_EQ(run({"localsource", "access"}, json::object())["contacts"], "not-determined");
    json r = run({"localsource", "request"}, {{"source", "contacts"}});
    EXPECT_EQ(r["contacts"], "granted") << r.dump();
    auto entries = sim_->control().journal(0);
    ASSERT_TRUE(entries);
    size_t asked = 0;
    for (const auto& e : *entries)
        if (e.value("kind", "") == "store-request" && e.value("entity", "") == "contacts") ++asked;
    EXPECT_EQ(asked, 1u);
}

}  // namespace
