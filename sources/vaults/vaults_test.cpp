#include "sources/vaults/vaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::fail;
using testing::LocalSourceWorld;
using testing::ScriptHome;
namespace fs = std::filesystem;

// A home with the vault app's settings file and real vault folders.
class VaultHome {
  public:
    VaultHome() : world_(testing::baseWorld()) {}

    std::string dir(const std::string& rel) {
        const std::string p = home_.dir() + "/" + rel;
        fs::create_directories(p);
        return p;
    }
    void settings(const json& vaults) { settingsText(json{{"vaults", vaults}}.dump()); }
    void settingsText(const std::string& text) {
        dir("Library/Application Support/obsidian");
        home_.write("Library/Application Support/obsidian/obsidian.json", text);
    }
    // One open vault "Notes" at ~/Notes.
    std::string oneVault() {
        const std::string root = dir("Notes");
        settings({{"v1", {{"path", root}, {"ts", 1}, {"open", true}}}});
        return root;
    }
    void write(const std::string& rel, const std::string& content) {
        const fs::path p = home_.dir() + "/" + rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::optional<std::string> read(const std::string& rel) { return home_.read(rel); }
    void touch(const std::string& rel, double mtime) {
        struct timespec times[2] = {};
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(mtime);
        ASSERT_EQ(::utimensat(AT_FDCWD, (home_.dir() + "/" + rel).c_str(), times, 0), 0);
    }
    json run(std::string_view op, const json& args = json::object()) {
        return world_.run(op, args);
    }
    const std::string& home() const { return home_.dir(); }

  private:
    ScriptHome home_;
    LocalSourceWorld world_;
};

std::vector<std::string> names(const json& reply) {
    std::vector<std::string> out;
    for (const auto& v : reply["vaults"]) out.push_back(v["name"].get<std::string>());
    return out;
}

// ---- the vault list --------------------------------------------------------------------------

TEST(VaultList, NoSettingsFileMeansNoVaultAndNoAccess) {
    VaultHome h;
    EXPECT_EQ(h.run("obsidian_vaults"), json({{"ok", true}, {"vaults", json::array()}}));
    for (const char* op :
         {"obsidian_search", "obsidian_read", "obsidian_create", "obsidian_append"})
        EXPECT_EQ(h.run(op, {{"query", "x"}, {"path", "x.md"}, {"text", "t"}}),
                  fail("access_off", "obsidian"))
            << op;
}

TEST(VaultList, UnusableSettingsReadAsNone) {
    for (const std::string text : {"not json", "[1]", "{\"vaults\":[]}", "{\"other\":{}}", ""}) {
        VaultHome h;
        h.settingsText(text);
        EXPECT_EQ(h.run("obsidian_vaults"), json({{"ok", true}, {"vaults", json::array()}}))
            << text;
    }
}

TEST(VaultList, OrderOpenFirstThenNewerAndOnlyExistingFolders) {
    VaultHome h;
    const std::string a = h.dir("A"), b = h.dir("B"), c = h.dir("C"), d = h.dir("D");
    h.write("file.md", "x");
    h.settings({{"a", {{"path", a}, {"ts", 10}, {"open", false}}},
                {"b", {{"path", b}, {"ts", 1}, {"open", true}}},
                {"c", {{"path", c}, {"ts", 20}}},
                {"d", {{"path", d}, {"ts", "new"}, {"open", "yes"}}},
                {"gone", {{"path", h.home() + "/Gone"}, {"ts", 99}, {"open", true}}},
                {"file", {{"path", h.home() + "/file.md"}, {"ts", 99}}},
                {"empty", {{"path", ""}}},
                {"nopath", {{"ts", 5}}},
                {"scalar", 7}});
    json r = h.run("obsidian_vaults");
    EXPECT_EQ(names(r), (std::vector<std::string>{"B", "C", "A", "D"})) << r.dump();
    EXPECT_EQ(r["vaults"][0], json({{"id", "b"}, {"name", "B"}, {"path", b}, {"open", true}}));
    EXPECT_EQ(r["vaults"][3]["open"], false);
    // The path is taken as stored: a "~" is not expanded.
    h.settings({{"t", {{"path", "~/A"}}}});
    EXPECT_EQ(h.run("obsidian_vaults")["vaults"], json::array());
}

// ---- choosing the vault ------------------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    json args;      // with "$H" for the home folder
    json expected;  // the "vault" of a read reply, or the failure
};

std::string expand(std::string s, const std::string& home) {
    for (size_t at; (at = s.find("$H")) != std::string::npos;) s.replace(at, 2, home);
    return s;
}

class VaultChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(VaultChoiceTest, ByPathNameIdOrRoot) {
    const auto& c = GetParam();
    VaultHome h;
    const std::string work = h.dir("Work"), notes = h.dir("Notes"), other = h.dir("Other");
    h.dir("Plain");
    h.dir(".hidden/notes");
    fs::create_symlink(notes, h.home() + "/NotesLink");
    // "Notes" is stored through a link; two vaults are named "Dup", the newer one deleted.
    h.dir("x/Dup");
    h.dir("y/Dup");
    h.settings({{"Id-Work", {{"path", work}, {"ts", 5}}},
                {"n", {{"path", h.home() + "/NotesLink"}, {"ts", 4}}},
                {"o", {{"path", other}, {"ts", 3}}},
                {"dup-old", {{"path", h.home() + "/x/Dup"}, {"ts", 1}}},
                {"dup-new", {{"path", h.home() + "/y/Dup"}, {"ts", 2}}}});
    fs::remove(h.home() + "/y/Dup");
    for (const char* dir : {"Work", "Notes", "Other", "x/Dup", "Plain"})
        h.write(std::string(dir) + "/n.md", dir);
    json args = json::parse(expand(c.args.dump(), h.home()));
    args["path"] = "n.md";
    json r = h.run("obsidian_read", args);
    if (c.expected.is_string()) {
        EXPECT_EQ(r["vault"], c.expected) << r.dump();
    } else {
        EXPECT_EQ(r, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VaultChoiceTest,
    ::testing::Values(
        ChoiceCase{"first_in_order", json::object(), "Work"},
        ChoiceCase{"name_ignoring_case", {{"vault", "work"}}, "Work"},
        ChoiceCase{"id_exact", {{"vault", "Id-Work"}}, "Work"},
        ChoiceCase{
            "id_other_case", {{"vault", "id-work"}}, fail("not_found", "no vault named id-work")},
        ChoiceCase{"unknown_name",
                   {{"vault", std::string(90, 'q')}},
                   fail("not_found", "no vault named " + std::string(80, 'q'))},
        ChoiceCase{"shared_name_first_existing", {{"vault", "dup"}}, "Dup"},
        ChoiceCase{"tilde_path_through_link", {{"vault", "~/Notes/"}}, "NotesLink"},
        ChoiceCase{"absolute_path", {{"vault", "$H/Other"}}, "Other"},
        ChoiceCase{"path_not_a_folder",
                   {{"vault", "$H/Nowhere"}},
                   fail("not_found", "no vault folder at that path")},
        ChoiceCase{"folder_not_a_vault",
                   {{"vault", "$H/Plain"}},
                   fail("bad_input", "that folder is not an Obsidian vault on this Mac")},
        ChoiceCase{
            "vault_wins_over_root", {{"vault", "Other"}, {"vault_root", "$H/Plain"}}, "Other"},
        ChoiceCase{"root_unlisted_folder", {{"vault_root", "$H/Plain/"}}, "Plain"},
        ChoiceCase{"root_slash",
                   {{"vault_root", "/"}},
                   fail("bad_input", "that folder cannot be a vault")},
        ChoiceCase{"root_dotdot_to_slash",
                   {{"vault_root", "/tmp/../.."}},
                   fail("bad_input", "that folder cannot be a vault")},
        ChoiceCase{"root_hidden",
                   {{"vault_root", "$H/.hidden/notes"}},
                   fail("bad_input", "that folder cannot be a vault")},
        ChoiceCase{"root_missing",
                   {{"vault_root", "$H/Nowhere"}},
                   fail("bad_input", "that folder cannot be a vault")},
        ChoiceCase{"root_relative",
                   {{"vault_root", "notes"}},
                   fail("bad_input", "the vault folder must be an absolute path")},
        ChoiceCase{"root_tilde",
                   {{"vault_root", "~/Plain"}},
                   fail("bad_input", "the vault folder must be an absolute path")},
        ChoiceCase{"root_with_nul",
                   {{"vault_root", std::string("$H/Plain\0x", 10)}},
                   fail("bad_input", "the vault folder must be an absolute path")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VaultChoice, RootReachedThroughAHiddenLinkTargetIsRefused) {
    VaultHome h;
    h.dir(".secret/box");
    fs::create_symlink(h.home() + "/.secret/box", h.home() + "/box");
    EXPECT_EQ(h.run("obsidian_read", {{"vault_root", h.home() + "/box"}, {"path", "n.md"}}),
              fail("bad_input", "that folder cannot be a vault"));
}

TEST(VaultChoice, VaultErrorComesBeforeAMissingArgument) {
    VaultHome h;
    h.oneVault();
    EXPECT_EQ(h.run("obsidian_append", {{"vault", "nope"}}),
              fail("not_found", "no vault named nope"));
    EXPECT_EQ(h.run("obsidian_append", json::object()), fail("bad_input", "path is required"));
    EXPECT_EQ(h.run("obsidian_append", {{"path", "a.md"}}), fail("bad_input", "text is required"));
    EXPECT_EQ(h.run("obsidian_search", json::object()), fail("bad_input", "query is required"));
    EXPECT_EQ(h.run("obsidian_create", {{"path", "  "}}), fail("bad_input", "path is required"));
}

// ---- note paths ------------------------------------------------------------------------------

struct PathCase {
    const char* name;
    std::string path;
    std::string detail;
    std::string createDetail = "";  // empty: the same; create adds ".md" to a name without one
};

class NotePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(NotePathTest, RefusedAlikeByReadCreateAndAppend) {
    VaultHome h;
    const std::string root = h.oneVault();
    h.dir("Outside");
    h.write("Outside/secret.md", "secret");
    fs::create_symlink(h.home() + "/Outside", root + "/out");
    fs::create_symlink(h.home() + "/Outside/secret.md", root + "/secret.md");
    fs::create_symlink(root + "/nothing-here", root + "/dangling.md");
    fs::create_symlink(h.home() + "/Outside/new", root + "/dangling-dir");
    fs::create_symlink("../Outside/secret.md", root + "/relative.md");
    fs::create_symlink("loop-b.md", root + "/loop-a.md");
    fs::create_symlink("loop-a.md", root + "/loop-b.md");
    fs::create_directories(root + "/deep");
    fs::create_symlink("../../Outside", root + "/deep/up");
    fs::create_symlink(root + "/../Outside/secret.md", root + "/detour.md");
    const json refused = fail("bad_input", GetParam().detail);
    EXPECT_EQ(h.run("obsidian_read", {{"path", GetParam().path}}), refused);
    const std::string createDetail =
        GetParam().createDetail.empty() ? GetParam().detail : GetParam().createDetail;
    EXPECT_EQ(h.run("obsidian_create", {{"path", GetParam().path}, {"body", "b"}}),
              fail("bad_input", createDetail));
    EXPECT_EQ(h.run("obsidian_append", {{"path", GetParam().path}, {"text", "t"}}), refused);
    EXPECT_EQ(h.read("Outside/secret.md"), "secret");
    EXPECT_FALSE(fs::exists(h.home() + "/Outside/new"));
    EXPECT_FALSE(fs::exists(h.home() + "/x.md"));
}

constexpr const char* INSIDE = "path must be inside the vault";

INSTANTIATE_TEST_SUITE_P(
    Rows, NotePathTest,
    ::testing::Values(
        PathCase{"up_one", "../x.md", INSIDE}, PathCase{"absolute", "/etc/hosts", INSIDE},
        PathCase{"up_through_a_folder", "a/../../x.md", INSIDE},
        PathCase{"nul", std::string("a\0b.md", 6), INSIDE},
        PathCase{"the_vault_itself", ".", "path must name a file",
                 "hidden folders are not available"},
        PathCase{"the_vault_by_a_detour", "a/..", "path must name a file",
                 "hidden folders are not available"},
        PathCase{"app_settings", ".obsidian/app.json", "hidden folders are not available"},
        PathCase{"hidden_folder_inside", "a/.git/x.md", "hidden folders are not available"},
        PathCase{"folder_link_outside", "out/secret.md", INSIDE},
        PathCase{"new_file_under_folder_link", "out/new.md", INSIDE},
        PathCase{"file_link_outside", "secret.md", INSIDE},
        PathCase{"dangling_link", "dangling.md", INSIDE},
        PathCase{"under_a_dangling_link", "dangling-dir/x.md", INSIDE},
        PathCase{"relative_link_outside", "relative.md", INSIDE},
        PathCase{"links_in_a_circle", "loop-a.md", INSIDE},
        PathCase{"relative_link_up_out_of_a_folder", "deep/up/secret.md", INSIDE},
        PathCase{"absolute_link_with_a_detour_out", "detour.md", INSIDE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotePath, LinksInsideTheVaultAreFollowed) {
    VaultHome h;
    const std::string root = h.oneVault();
    h.write("Notes/Real/a.md", "inside");
    h.write("Notes/top.md", "top");
    fs::create_symlink(root + "/Real", root + "/Alias");
    fs::create_symlink("Real/a.md", root + "/relative.md");
    fs::create_symlink("../top.md", root + "/Real/up.md");
    fs::create_symlink(root, root + "/Real/home");
    json r = h.run("obsidian_read", {{"path", "Alias/a.md"}});
    EXPECT_EQ(r["note"]["body"], "inside") << r.dump();
    EXPECT_EQ(r["note"]["path"], "Alias/a.md");
    EXPECT_EQ(h.run("obsidian_read", {{"path", "relative.md"}})["note"]["body"], "inside");
    EXPECT_EQ(h.run("obsidian_read", {{"path", "Alias/up.md"}})["note"]["body"], "top");
    EXPECT_EQ(h.run("obsidian_read", {{"path", "Real/home/top.md"}})["note"]["body"], "top");
    // A link to the vault's own folder is a folder, not a note.
    EXPECT_EQ(h.run("obsidian_read", {{"path", "Real/home"}}),
              fail("not_found", "no note at Real/home"));
    EXPECT_EQ(h.run("obsidian_append", {{"path", "relative.md"}, {"text", "more"}})["ok"], true);
    EXPECT_EQ(h.read("Notes/Real/a.md"), "inside\nmore\n");
    EXPECT_EQ(h.run("obsidian_create", {{"path", "Alias/new"}, {"body", "n"}})["ok"], true);
    EXPECT_EQ(h.read("Notes/Real/new.md"), "n");
    EXPECT_EQ(h.run("obsidian_create", {{"path", "relative.md"}}), fail("failed", "exists"));
}

TEST(NotePath, StandardisedRelativeToTheRoot) {
    VaultHome h;
    h.oneVault();
    h.write("Notes/Daily/x.md", "x");
    json r = h.run("obsidian_read", {{"path", "./Daily//x.md"}});
    EXPECT_EQ(r["note"]["path"], "Daily/x.md") << r.dump();
    EXPECT_EQ(r["vault"], "Notes");
}

// ---- read ------------------------------------------------------------------------------------

TEST(VaultRead, BodyTitleDateAndCut) {
    VaultHome h;
    h.oneVault();
    std::string long_text;
    for (int i = 0; i < 60000; ++i) long_text += (i % 2 ? "\u00e9" : "a");
    h.write("Notes/Long Note.md", long_text);
    h.touch("Notes/Long Note.md", 1772893800);  // 2026-03-07T09:30:00-05:00
    json r = h.run("obsidian_read", {{"path", "Long Note.md"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["note"]["title"], "Long Note");
    EXPECT_EQ(r["note"]["modified"], "2026-03-07T09:30:00-05:00");
    EXPECT_EQ(r["note"]["truncated"], true);
    const std::string body = r["note"]["body"];
    EXPECT_EQ(body, long_text.substr(0, 75000));
    h.write("Notes/short.txt", "short");
    r = h.run("obsidian_read", {{"path", "short.txt"}});
    EXPECT_EQ(r["note"]["body"], "short");
    EXPECT_EQ(r["note"]["truncated"], false);
}

TEST(VaultRead, MissingFolderOrNotText) {
    VaultHome h;
    h.oneVault();
    h.dir("Notes/Folder");
    h.write("Notes/bin.md", std::string("\xff\xfe\x00x", 4));
    const std::string longName = std::string(130, 'n') + ".md";
    EXPECT_EQ(h.run("obsidian_read", {{"path", longName}}),
              fail("not_found", "no note at " + longName.substr(0, 120)));
    EXPECT_EQ(h.run("obsidian_read", {{"path", "Folder"}}), fail("not_found", "no note at Folder"));
    EXPECT_EQ(h.run("obsidian_read", {{"path", "bin.md"}}),
              fail("failed", "the note is not UTF-8 text"));
    ASSERT_EQ(::mkfifo((h.home() + "/Notes/pipe.md").c_str(), 0600), 0);
    EXPECT_EQ(h.run("obsidian_read", {{"path", "pipe.md"}}),
              fail("not_found", "no note at pipe.md"));
}

// ---- create ----------------------------------------------------------------------------------

TEST(VaultCreate, AddsTheExtensionMakesFoldersAndNeverReplaces) {
    VaultHome h;
    h.oneVault();
    json r = h.run("obsidian_create", {{"path", "Daily/2024-05-01"}, {"body", "\n  Hello\n\n"}});
    EXPECT_EQ(
        r,
        json({{"ok", true}, {"vault", "Notes"}, {"created", {{"path", "Daily/2024-05-01.md"}}}}));
    EXPECT_EQ(h.read("Notes/Daily/2024-05-01.md"), "Hello");
    EXPECT_EQ(h.run("obsidian_create", {{"path", "Daily/2024-05-01"}, {"body", "other"}}),
              fail("failed", "exists"));
    EXPECT_EQ(h.read("Notes/Daily/2024-05-01.md"), "Hello");
    EXPECT_EQ(h.run("obsidian_create", {{"path", "notes.txt"}})["created"]["path"], "notes.txt");
    EXPECT_EQ(h.read("Notes/notes.txt"), "");
    EXPECT_EQ(h.run("obsidian_create", {{"path", "Upper.MD"}})["created"]["path"], "Upper.MD");
    EXPECT_EQ(h.run("obsidian_create", {{"path", "Daily/"}}),
              fail("bad_input", "hidden folders are not available"));
    // Nothing but the note is left in its folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(h.home() + "/Notes/Daily"))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(VaultCreate, ANoteThatAppearedAfterTheCheckIsNeverReplaced) {
    VaultHome h;
    const std::string root = h.oneVault();
    h.write("Notes/late.md", "theirs");
    const auto vault = VaultFolder::open(root);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vaultWriteNew(vault->fd.get(), "late.md", "ours"), EEXIST);
    EXPECT_EQ(h.read("Notes/late.md"), "theirs");
    EXPECT_EQ(vaultWriteNew(vault->fd.get(), "new.md", "ours"), 0);
    EXPECT_EQ(h.read("Notes/new.md"), "ours");
    // No half-written file is left beside them.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"late.md", "new.md"}));
}

TEST(VaultCreate, OnlyNotes) {
    VaultHome h;
    h.oneVault();
    for (const char* path : {"Login.plist", "run.sh", "a.md.command", "x.markdown"}) {
        EXPECT_EQ(h.run("obsidian_create", {{"path", path}, {"body", "b"}}),
                  fail("bad_input", "path must name a Markdown note"))
            << path;
        EXPECT_FALSE(fs::exists(h.home() + "/Notes/" + path)) << path;
    }
}

TEST(VaultCreate, SomethingInTheWayIsReported) {
    VaultHome h;
    h.oneVault();
    h.write("Notes/file.md", "x");
    json r = h.run("obsidian_create", {{"path", "file.md/inner.md"}});
    EXPECT_EQ(r["error"], "failed") << r.dump();
    EXPECT_NE(r["detail"], "exists");
    EXPECT_EQ(h.read("Notes/file.md"), "x");
}

// ---- append ----------------------------------------------------------------------------------

struct AppendCase {
    const char* name;
    std::string before, text, after;
};

class VaultAppendTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(VaultAppendTest, SeparatorTextAndOneLineFeed) {
    VaultHome h;
    h.oneVault();
    h.write("Notes/a.md", GetParam().before);
    EXPECT_EQ(h.run("obsidian_append", {{"path", "a.md"}, {"text", GetParam().text}}),
              json({{"ok", true}, {"vault", "Notes"}, {"appended", {{"path", "a.md"}}}}));
    EXPECT_EQ(h.read("Notes/a.md"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VaultAppendTest,
    ::testing::Values(AppendCase{"empty_file", "", "text", "text\n"},
                      AppendCase{"no_final_line_feed", "a", "text", "a\ntext\n"},
                      AppendCase{"final_line_feed", "a\n", "text", "a\ntext\n"},
                      AppendCase{"carriage_return_only", "a\r", "t", "a\r\nt\n"},
                      AppendCase{"text_trimmed", "a\n", "\n\n  t u \n", "a\nt u\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VaultAppend, MissingFolderOrNotANote) {
    VaultHome h;
    h.oneVault();
    h.dir("Notes/Dir.md");
    h.write("Notes/run.sh", "#!/bin/sh\n");
    EXPECT_EQ(h.run("obsidian_append", {{"path", "none.md"}, {"text", "t"}}),
              fail("not_found", "no note at none.md"));
    EXPECT_EQ(h.run("obsidian_append", {{"path", "Dir.md"}, {"text", "t"}}),
              fail("not_found", "no note at Dir.md"));
    EXPECT_EQ(h.run("obsidian_append", {{"path", "run.sh"}, {"text", "rm -rf ~"}}),
              fail("bad_input", "path must name a Markdown note"));
    EXPECT_EQ(h.read("Notes/run.sh"), "#!/bin/sh\n");
    EXPECT_FALSE(fs::exists(h.home() + "/Notes/none.md"));
    // A pipe with no writer is never waited on.
    ASSERT_EQ(::mkfifo((h.home() + "/Notes/pipe.md").c_str(), 0600), 0);
    EXPECT_EQ(h.run("obsidian_append", {{"path", "pipe.md"}, {"text", "t"}}),
              fail("not_found", "no note at pipe.md"));
    h.write("Notes/file.md", "x");
    EXPECT_EQ(h.run("obsidian_append", {{"path", "file.md/inner.md"}, {"text", "t"}}),
              fail("not_found", "no note at file.md/inner.md"));
}

// ---- search ----------------------------------------------------------------------------------

std::vector<std::string> paths(const json& reply) {
    std::vector<std::string> out;
    for (const auto& n : reply["notes"]) out.push_back(n["path"].get<std::string>());
    return out;
}

TEST(VaultSearch, TitleMatchesFirstThenNewer) {
    VaultHome h;
    h.oneVault();
    h.write("Notes/Plans.md", "nothing here\nthe Plans again");
    h.write("Notes/b/newer.md", "line one\n   about plans and more\t \nlast");
    h.write("Notes/b/older.md", "plans");
    h.write("Notes/c/other.md", "unrelated");
    h.write("Notes/c/x.MD", "PLANS upper");
    h.write("Notes/c/x.markdown", "plans");
    h.write("Notes/.obsidian/plans.md", "plans");
    h.write("Notes/.trash/plans.md", "plans");
    h.write("Notes/Thing.app/plans.md", "plans");
    h.touch("Notes/Plans.md", 1700000000);
    h.touch("Notes/b/older.md", 1700000100);
    h.touch("Notes/b/newer.md", 1700000300);
    h.touch("Notes/c/x.MD", 1700000200);
    json r = h.run("obsidian_search", {{"query", "PLANS"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(paths(r),
              (std::vector<std::string>{"Plans.md", "b/newer.md", "c/x.MD", "b/older.md"}));
    EXPECT_EQ(r["total"], 4);
    EXPECT_EQ(r["truncated"], false);
    EXPECT_EQ(r["vault"], "Notes");
    EXPECT_EQ(r["notes"][0]["matched"], "title");
    EXPECT_EQ(r["notes"][0]["title"], "Plans");
    EXPECT_EQ(r["notes"][0]["snippet"], "the Plans again");
    EXPECT_EQ(r["notes"][1]["matched"], "body");
    EXPECT_EQ(r["notes"][1]["snippet"], "about plans and more");
    EXPECT_EQ(r["notes"][1]["modified"], "2023-11-14T17:18:20-05:00");
    EXPECT_EQ(r["notes"][2]["title"], "x");
}

TEST(VaultSearch, NothingFoundIsASuccess) {
    VaultHome h;
    h.oneVault();
    EXPECT_EQ(h.run("obsidian_search", {{"query", "zzz"}}), json({{"ok", true},
                                                                  {"vault", "Notes"},
                                                                  {"notes", json::array()},
                                                                  {"total", 0},
                                                                  {"truncated", false}}));
}

TEST(VaultSearch, LimitReadAsAnInteger) {
    VaultHome h;
    h.oneVault();
    for (int i = 0; i < 25; ++i) h.write("Notes/n" + std::to_string(i) + ".md", "hit");
    for (const auto& [limit, count] : std::vector<std::pair<json, size_t>>{
             {0, 1}, {50, 20}, {"5", 10}, {3.9, 3}, {true, 1}, {nullptr, 10}}) {
        json r = h.run("obsidian_search", {{"query", "hit"}, {"limit", limit}});
        EXPECT_EQ(r["notes"].size(), count) << limit;
        EXPECT_EQ(r["total"], 25);
        EXPECT_EQ(r["truncated"], true);
    }
}

TEST(VaultSearch, LargeFilesAreFoundByTitleOnly) {
    VaultHome h;
    h.oneVault();
    h.write("Notes/big match.md", "match " + std::string(2000000, 'x'));
    h.write("Notes/big.md", "match " + std::string(2000000, 'x'));
    h.write("Notes/edge.md", "match " + std::string(2000000 - 6, 'x'));
    h.write("Notes/bad match.md", std::string("\xff match", 7));
    h.write("Notes/bad.md", std::string("\xff match", 7));
    json r = h.run("obsidian_search", {{"query", "match"}});
    std::vector<std::string> got = paths(r);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"bad match.md", "big match.md", "edge.md"}));
    for (const auto& n : r["notes"]) {
        if (n["path"] != "edge.md") {
            EXPECT_TRUE(n["snippet"].is_null()) << n.dump();
        }
    }
}

TEST(VaultSearch, AtMost500Hits) {
    VaultHome h;
    h.oneVault();
    for (int i = 0; i < 510; ++i) h.write("Notes/n" + std::to_string(i) + ".md", "hit");
    json r = h.run("obsidian_search", {{"query", "hit"}, {"limit", 20}});
    EXPECT_EQ(r["total"], 500);
    EXPECT_EQ(r["truncated"], true);
}

TEST(VaultSearch, WalkStopsOnceMoreThanItsExaminedFiles) {
    VaultHome h;
    const std::string root = h.oneVault();
    for (int i = 0; i < 10; ++i) h.write("Notes/n" + std::to_string(i) + ".md", "hit");
    // Files that are not Markdown are not examined, so they do not count.
    for (int i = 0; i < 10; ++i) h.write("Notes/t" + std::to_string(i) + ".txt", "hit");
    VaultWalkLimits limits;
    limits.examined = 3;
    const auto vault = VaultFolder::open(root);
    ASSERT_TRUE(vault);
    auto hits = w3VaultSearchWalk(*vault, "hit", limits);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 4u);
    EXPECT_EQ(w3VaultSearchWalk(*vault, "hit")->size(), 10u);
    EXPECT_FALSE(VaultFolder::open(h.home() + "/none"));
    EXPECT_FALSE(w3VaultSearchWalk(VaultFolder{}, "hit"));
    EXPECT_EQ(VaultWalkLimits{}.examined, 25000);
    EXPECT_EQ(VaultWalkLimits{}.hits, 500u);
    EXPECT_EQ(VaultWalkLimits{}.largestBody, 2000000);
}

// A clock one second further at every look: the walk ends after eight seconds of it.
class SteppingClock final : public platform::Clock {
  public:
    double now() override { return t_ += 1; }
    double wallNow() override { return 1.7e9 + t_; }

  private:
    double t_ = 0;
};

TEST(VaultSearch, WalkEndsAfterEightSeconds) {
    VaultHome h;
    const std::string root = h.oneVault();
    for (int i = 0; i < 30; ++i) h.write("Notes/n" + std::to_string(i) + ".md", "hit");
    const auto vault = VaultFolder::open(root);
    ASSERT_TRUE(vault);
    SteppingClock stepping;
    platform::Clock* before = &platform::clock();
    platform::setClock(&stepping);
    auto hits = w3VaultSearchWalk(*vault, "hit");
    platform::setClock(before);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 8u);
}

// A clock that moves only when told to, from any thread.
class SettableClock final : public platform::Clock {
  public:
    double now() override { return t.load(); }
    double wallNow() override { return 1.7e9 + t.load(); }
    std::atomic<double> t{100};
};

TEST(VaultSearch, EightSecondsCountFromTheCall) {
    VaultHome h;
    const std::string root = h.dir("Notes");
    for (int i = 0; i < 3; ++i) h.write("Notes/n" + std::to_string(i) + ".md", "hit");
    h.dir("Library/Application Support/obsidian");
    const std::string settings = h.home() + "/Library/Application Support/obsidian/obsidian.json";
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    SettableClock slow;
    platform::Clock* before = &platform::clock();
    platform::setClock(&slow);
    // Reading the vault list takes nine seconds: the time is spent before the walk begins.
    std::thread writer([&] {
        std::ofstream out(settings);  // opens once the search reads the list
        slow.t = 109;
        out << json{{"vaults", {{"v1", {{"path", root}, {"open", true}}}}}}.dump();
    });
    json r = h.run("obsidian_search", {{"query", "hit"}});
    // A search that never read the list leaves the writer waiting for a reader.
    const int release = ::open(settings.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) ::close(release);
    platform::setClock(before);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["total"], 0) << r.dump();
    ::unlink(settings.c_str());
    h.oneVault();
    EXPECT_EQ(h.run("obsidian_search", {{"query", "hit"}})["total"], 3);
}

TEST(VaultSearch, LinksAreNotFollowed) {
    VaultHome h;
    const std::string root = h.oneVault();
    h.write("Outside/far.md", "needle");
    h.write("Notes/Real/near.md", "needle");
    fs::create_symlink(h.home() + "/Outside", root + "/out");
    fs::create_symlink(h.home() + "/Outside/far.md", root + "/far.md");
    fs::create_symlink(root + "/Real", root + "/Alias");
    fs::create_symlink(root + "/Real/near.md", root + "/alias.md");
    // A pipe named like a note is no note, and the walk never waits on it.
    ASSERT_EQ(::mkfifo((root + "/needle pipe.md").c_str(), 0600), 0);
    json r = h.run("obsidian_search", {{"query", "needle"}});
    EXPECT_EQ(paths(r), std::vector<std::string>{"Real/near.md"}) << r.dump();
}

// ---- a link swapped in at any moment --------------------------------------------------------

// Every entry under a folder: its kind, its link target or its bytes.
std::string treeOf(const std::string& dir) {
    std::vector<std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string p = e.path().string();
        if (e.is_symlink()) {
            lines.push_back(p + " -> " + fs::read_symlink(e.path()).string());
        } else if (e.is_regular_file()) {
            std::ifstream in(p, std::ios::binary);
            lines.push_back(p + " = " + std::string(std::istreambuf_iterator<char>(in), {}));
        } else {
            lines.push_back(p + "/");
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Exchanges two names, over and over, until dropped.
class Swapper {
  public:
    Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps_;
            }
        });
    }
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    int64_t swaps() const { return swaps_; }

  private:
    std::string a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> swaps_{0};
    std::thread thread_;
};

struct SwapCase {
    const char* name;
    bool folder;  // the folder "dir" is swapped with "dirlink", else the note "swap.md"
    const char* op;
    json args;                      // "$N" in a path becomes the round's number
    std::set<std::string> answers;  // what a reply may be: "ok" or an error word
};

constexpr int SWAP_ROUNDS = 600;

class VaultSwapTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(VaultSwapTest, NothingOutsideIsReadOrWritten) {
    const auto& c = GetParam();
    VaultHome h;
    const std::string root = h.oneVault();
    h.write("Outside/secret.md", "needle outside secret");
    h.write("Outside/box/note.md", "needle outside secret");
    h.write("Notes/swap.md", "needle inside");
    h.write("Notes/dir/note.md", "needle inside");
    fs::create_symlink(h.home() + "/Outside/secret.md", root + "/link.md");
    fs::create_symlink(h.home() + "/Outside/box", root + "/dirlink");
    const std::string outsideBefore = treeOf(h.home() + "/Outside");
    int64_t swaps = 0;
    {
        Swapper swapper(root + (c.folder ? "/dir" : "/swap.md"),
                        root + (c.folder ? "/dirlink" : "/link.md"));
        for (int i = 0; i < SWAP_ROUNDS; ++i) {
            std::string text = c.args.dump();
            for (size_t at; (at = text.find("$N")) != std::string::npos;)
                text.replace(at, 2, std::to_string(i));
            const json args = json::parse(text);
            const json r = h.run(c.op, args);
            const std::string word = r.value("ok", false) ? "ok" : r.value("error", "?");
            ASSERT_TRUE(c.answers.count(word)) << i << ": " << r.dump();
            ASSERT_EQ(r.dump().find("outside"), std::string::npos) << i << ": " << r.dump();
            if (word == "bad_input") {
                ASSERT_EQ(r["detail"], "path must be inside the vault") << r.dump();
            }
        }
        swaps = swapper.swaps();
    }
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(treeOf(h.home() + "/Outside"), outsideBefore);
}

const std::set<std::string> OK_OR_INSIDE = {"ok", "bad_input"};

INSTANTIATE_TEST_SUITE_P(
    Rows, VaultSwapTest,
    ::testing::Values(
        SwapCase{"read_note", false, "obsidian_read", {{"path", "swap.md"}}, OK_OR_INSIDE},
        SwapCase{"append_note",
                 false,
                 "obsidian_append",
                 {{"path", "swap.md"}, {"text", "t$N"}},
                 OK_OR_INSIDE},
        SwapCase{"read_in_folder", true, "obsidian_read", {{"path", "dir/note.md"}}, OK_OR_INSIDE},
        SwapCase{"append_in_folder",
                 true,
                 "obsidian_append",
                 {{"path", "dir/note.md"}, {"text", "t$N"}},
                 OK_OR_INSIDE},
        SwapCase{"create_in_folder",
                 true,
                 "obsidian_create",
                 {{"path", "dir/new$N.md"}, {"body", "b"}},
                 OK_OR_INSIDE},
        SwapCase{"create_below_folder",
                 true,
                 "obsidian_create",
                 {{"path", "dir/sub$N/new.md"}, {"body", "b"}},
                 OK_OR_INSIDE},
        SwapCase{"search", true, "obsidian_search", {{"query", "needle"}}, {"ok"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that turns into a file and back while the search walks: the walk passes over it and
// finds every other note, every time.
TEST(VaultSearch, AFolderThatFailsMidWalkIsPassedOver) {
    VaultHome h;
    const std::string root = h.oneVault();
    for (const char* dir : {"a", "b", "c", "d"})
        for (int i = 0; i < 15; ++i)
            h.write("Notes/" + std::string(dir) + "/n" + std::to_string(i) + ".md", "hit");
    h.dir("Notes/flip/inner");
    h.write("Notes/flipfile", "x");
    Swapper swapper(root + "/flip", root + "/flipfile");
    for (int i = 0; i < 200; ++i) {
        const json r = h.run("obsidian_search", {{"query", "hit"}});
        ASSERT_EQ(r["total"], 60) << i << ": " << r.dump();
    }
    EXPECT_GT(swapper.swaps(), 0);
}

struct SnippetCase {
    const char* name;
    std::string text, query, snippet;
};

class SnippetTest : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(SnippetTest, TheLineOfTheFirstOccurrence) {
    const auto& c = GetParam();
    auto found = w3VaultFind(c.text, c.query);
    ASSERT_TRUE(found);
    EXPECT_EQ(w3VaultSnippet(c.text, found->first, found->second), c.snippet);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SnippetTest,
    ::testing::Values(
        SnippetCase{"middle_line", "one\n two KEY three \nfour", "key", "two KEY three"},
        SnippetCase{"first_of_two", "a key\nb key", "key", "a key"},
        SnippetCase{"crlf_is_not_split", "one\r\ntwo key\r\nthree\nfour", "key",
                    "one\r\ntwo key\r\nthree"},
        SnippetCase{"unicode_case", "x\n\u00c9T\u00c9 ici\n", "\u00e9t\u00e9", "\u00c9T\u00c9 ici"},
        SnippetCase{"no_break_space_trimmed", "\u00a0\tkey\u2003", "key", "key"},
        SnippetCase{"cut_to_200", std::string(150, 'a') + "key" + std::string(150, 'b'), "key",
                    std::string(150, 'a') + "key" + std::string(47, 'b') + "..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VaultFind, NoOccurrence) {
    EXPECT_FALSE(w3VaultFind("abc", "x"));
    EXPECT_FALSE(w3VaultFind("abc", ""));
}

}  // namespace
}  // namespace trel::sources
