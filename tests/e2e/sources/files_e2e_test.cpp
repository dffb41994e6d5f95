// File search, Markdown vaults and the access ops as whole trel-ax processes against trel-sim: a
// home folder of real files for the vaults, Spotlight's canned results for `filefind`, and the
// contacts request; one JSON line out, exit status 0 and a silent stderr every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

// ---- note paths a request gives, through the whole program --------------------------------------

std::string contents(const std::string& path) {
    auto text = support::readFile(path);
    return text ? *text : std::string("(unreadable)");
}

struct NotePathRow {
    const char* name;
    std::string path;
    std::string detail;
    std::string createDetail = "";  // empty: the same; create adds ".md" to a name without one
};

class VaultPathE2E : public support::SharedSimTest<VaultPathE2E>,
                     public ::testing::WithParamInterface<NotePathRow> {
  public:
    static json world() { return json::object(); }

  protected:
    // A vault beside a folder it must never reach, with links out of it and dangling ones.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedSimTest::SetUp());
        home = home_->path();
        root = home + "/Vault";
        fs::create_directories(root + "/.obsidian");
        fs::create_directories(home + "/Outside");
        fs::create_directories(home + "/Library/Application Support/obsidian");
        std::ofstream(home + "/Library/Application Support/obsidian/obsidian.json")
            << json{{"vaults", {{"v1", {{"path", root}, {"open", true}}}}}}.dump();
        std::ofstream(home + "/Outside/secret.md") << "outside secret";
        std::ofstream(root + "/.obsidian/app.json") << "{\"app\":1}";
        fs::create_symlink(home + "/Outside", root + "/out");
        fs::create_symlink(home + "/Outside/secret.md", root + "/secret.md");
        fs::create_symlink(root + "/nothing-here", root + "/dangling.md");
        fs::create_symlink(home + "/Outside/new", root + "/dangling-dir");
        hosts = contents("/etc/hosts");
    }
    // Every file under the home folder with its contents (links as their targets).
    std::map<std::string, std::string> tree() {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(home)) {
            const std::string p = e.path().string();
            if (e.is_symlink()) {
                out[p] = "-> " + fs::read_symlink(e.path()).string();
            } else if (e.is_regular_file()) {
                out[p] = contents(p);
            } else {
                out[p] = "/";
            }
        }
        return out;
    }

    std::string home, root, hosts;
};

TEST_P(VaultPathE2E, RefusedAlikeByReadCreateAndAppendAndNothingMoves) {
    const auto& row = GetParam();
    const auto before = tree();
    const json refused = {{"ok", false}, {"error", "bad_input"}, {"detail", row.detail}};
    EXPECT_EQ(op("obsidian_read", {{"path", row.path}}), refused);
    EXPECT_EQ(op("obsidian_create", {{"path", row.path}, {"body", "written"}}),
              json({{"ok", false},
                    {"error", "bad_input"},
                    {"detail", row.createDetail.empty() ? row.detail : row.createDetail}}));
    EXPECT_EQ(op("obsidian_append", {{"path", row.path}, {"text", "written"}}), refused);
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(contents("/etc/hosts"), hosts);
}

constexpr const char* INSIDE_THE_VAULT = "path must be inside the vault";
constexpr const char* HIDDEN = "hidden folders are not available";

INSTANTIATE_TEST_SUITE_P(
    Rows, VaultPathE2E,
    ::testing::Values(NotePathRow{"up_one", "../x.md", INSIDE_THE_VAULT},
                      NotePathRow{"absolute", "/etc/hosts", INSIDE_THE_VAULT},
                      NotePathRow{"up_through_a_folder", "a/../../x.md", INSIDE_THE_VAULT},
                      NotePathRow{"up_to_the_outside_folder", "../Outside/secret.md",
                                  INSIDE_THE_VAULT},
                      NotePathRow{"the_vault_itself", ".", "path must name a file", HIDDEN},
                      NotePathRow{"app_settings", ".obsidian/app.json", HIDDEN},
                      NotePathRow{"folder_link_outside", "out/secret.md", INSIDE_THE_VAULT},
                      NotePathRow{"new_note_under_folder_link", "out/new.md", INSIDE_THE_VAULT},
                      NotePathRow{"file_link_outside", "secret.md", INSIDE_THE_VAULT},
                      NotePathRow{"dangling_link", "dangling.md", INSIDE_THE_VAULT},
                      NotePathRow{"under_a_dangling_link", "dangling-dir/x.md", INSIDE_THE_VAULT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesE2E, VaultSearchStaysInsideTheVault) {
    vault();
    const std::string root = home_->file("Vault");
    fs::create_directories(home_->file("Outside"));
    std::ofstream(home_->file("Outside/far.md")) << "needle outside";
    std::ofstream(root + "/near.md") << "needle inside";
    fs::create_symlink(home_->file("Outside"), root + "/out");
    fs::create_symlink(home_->file("Outside/far.md"), root + "/far.md");
    json r = run({"localsource", "obsidian_search"}, {{"query", "needle"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["notes"].size(), 1u) << r.dump();
    EXPECT_EQ(r["notes"][0]["path"], "near.md");
    EXPECT_EQ(r["total"], 1);
}

// Whole processes while a thread exchanges a note and a folder with links out of the vault, over
// and over: whatever each run answers, nothing outside is read or written.
TEST_F(FilesE2E, ALinkSwappedInNeverLeadsOutOfTheVault) {
    vault();
    const std::string root = home_->file("Vault");
    const std::string outside = home_->file("Outside");
    fs::create_directories(outside + "/box");
    fs::create_directories(root + "/dir");
    std::ofstream(outside + "/secret.md") << "outside secret";
    std::ofstream(outside + "/box/note.md") << "outside secret";
    std::ofstream(root + "/swap.md") << "inside";
    std::ofstream(root + "/dir/note.md") << "inside";
    fs::create_symlink(outside + "/secret.md", root + "/link.md");
    fs::create_symlink(outside + "/box", root + "/dirlink");
    auto treeOf = [](const std::string& dir) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out[e.path().string()] = e.is_regular_file() ? contents(e.path().string()) : "/";
        return out;
    };
    const auto before = treeOf(outside);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            (void)::renameat2(AT_FDCWD, (root + "/swap.md").c_str(), AT_FDCWD,
                              (root + "/link.md").c_str(), RENAME_EXCHANGE);
            (void)::renameat2(AT_FDCWD, (root + "/dir").c_str(), AT_FDCWD,
                              (root + "/dirlink").c_str(), RENAME_EXCHANGE);
        }
    });
    std::vector<json> replies;
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        replies.push_back(run({"localsource", "obsidian_read"}, {{"path", "swap.md"}}));
        replies.push_back(run({"localsource", "obsidian_read"}, {{"path", "dir/note.md"}}));
        replies.push_back(
            run({"localsource", "obsidian_append"}, {{"path", "swap.md"}, {"text", "t" + n}}));
        replies.push_back(run({"localsource", "obsidian_create"},
                              {{"path", "dir/new" + n + ".md"}, {"body", "b"}}));
        replies.push_back(run({"localsource", "obsidian_search"}, {{"query", "secret"}}));
    }
    stop = true;
    swapper.join();
    for (const auto& r : replies) {
        EXPECT_EQ(r.dump().find("outside"), std::string::npos) << r.dump();
        if (!r.value("ok", false)) {
            EXPECT_EQ(r, json({{"ok", false},
                               {"error", "bad_input"},
                               {"detail", "path must be inside the vault"}}));
        }
    }
    EXPECT_EQ(treeOf(outside), before);
}

}  // namespace
