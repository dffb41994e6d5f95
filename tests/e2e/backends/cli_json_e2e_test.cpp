// `trel-ax ax_find`, `text_markers`, `dialog_file` and `prime_electron` as whole processes against
// trel-sim: one line each and status 0, flags over standard input, standard input left unread
// without trust, and no secret in what they print.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::RunOptions;
using support::SimProcess;

constexpr int PID = 731;
constexpr int ELECTRON_PID = 732;
const std::string SECRET = "cli-e2e-s3cret";

json world(bool trusted, std::optional<int> front = PID) {
    json controls = json::array({{{"id", "save"},
                                  {"role", "AXButton"},
                                  {"frame", {10, 10, 80, 24}},
                                  {"attrs", {{"AXTitle", "Save"}}}},
                                 {{"id", "ok"},
                                  {"role", "AXButton"},
                                  {"frame", {100, 10, 80, 24}},
                                  {"attrs", {{"AXTitle", "OK"}}}},
                                 {{"id", "pw"},
                                  {"role", "AXSecureTextField"},
                                  {"frame", {10, 50, 200, 24}},
                                  {"attrs", {{"AXTitle", "Password"}, {"AXValue", SECRET}}}},
                                 {{"id", "hint"},
                                  {"role", "AXTextField"},
                                  {"frame", {10, 90, 200, 24}},
                                  {"attrs", {{"AXHelp", "The password"}, {"AXValue", SECRET}}}}});
    json w = {{"permissions", {{"accessibility", trusted}}},
              {"apps",
               {{{"pid", PID},
                 {"bundleId", "com.example.editor"},
                 {"name", "Editor"},
                 {"children",
                  {{{"id", "win"},
                    {"role", "AXWindow"},
                    {"frame", {0, 0, 400, 300}},
                    {"attrs", {{"AXTitle", "Doc"}}},
                    {"children", controls}}}}},
                {{"pid", ELECTRON_PID},
                 {"bundleId", "com.electron.chat"},
                 {"name", "Chat"},
                 {"attrs", {{"AXManualAccessibility", false}}},
                 {"settable", {"AXManualAccessibility"}}}}}};
    if (front) w["front"] = *front;
    return w;
}

class CliJsonE2E : public ::testing::Test {
  protected:
    void start(bool trusted = true, std::optional<int> front = PID) {
        auto sim = SimProcess::start(world(trusted, front).dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim);
    }
    json run(const std::vector<std::string>& args, const std::string& in = "") {
        RunOptions options;
        options.stdinText = in;
        auto r = sim_->runTrelAx(args, options);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out.find(SECRET), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(SECRET), std::string::npos) << r.err;
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
        return json::parse(r.out, nullptr, false);
    }
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(CliJsonE2E, AxFindTakesFlagsOverStandardInput) {
    start();
    json save = run({"ax_find", "--text=Save", "--role=AXButton", "--limit=5", "--visible-only"});
    ASSERT_EQ(save["ok"], true) << save;
    EXPECT_EQ(save["count"], 1) << save;
    // The text from standard input, the role from the flag over the one there.
    json ok = run({"ax_find", "--stdin", "--role=AXButton"}, R"({"text": "OK", "role": "x"})");
    EXPECT_EQ(ok["count"], 1) << ok;
    EXPECT_EQ(ok["elements"][0]["x"], 100.0) << ok;
    json none = run({"ax_find", "--text=" + SECRET});
    EXPECT_EQ(none["count"], 0) << none;
    EXPECT_EQ(run({"ax_find", "--role=AXSecureTextField"})["ok"], true);
    EXPECT_EQ(run({"ax_find", "--role=AXTextField"})["ok"], true);
}

TEST_F(CliJsonE2E, OperationFailuresArePrintedAsTheirData) {
    start();
    json markers = run({"text_markers", "--stdin"}, "[1, 2]");
    EXPECT_EQ(markers["ok"], false) << markers;
    EXPECT_TRUE(markers["error"].is_string()) << markers;
    json panel = run({"dialog_file", "--op=save", "--path=/tmp", "--filename=a.txt"});
    EXPECT_EQ(panel["ok"], false) << panel;
    EXPECT_TRUE(panel["error"].is_string()) << panel;
    json gone = run({"ax_find", "--pid=4242"});
    EXPECT_EQ(gone["error"], "no-running-app") << gone;
}

TEST_F(CliJsonE2E, PrimeElectronFallsBackToTheFrontApplication) {
    start();
    EXPECT_EQ(run({"prime_electron", "--pid=999999"}),
              json({{"ok", true}, {"pid", PID}, {"electron", false}, {"primed", false}}));
}

TEST_F(CliJsonE2E, PrimeElectronSwitchesTheFrontElectronApplicationOn) {
    start(true, ELECTRON_PID);
    // No such process: the front application, Electron, is primed before the line is printed.
    EXPECT_EQ(run({"prime_electron", "--pid=999999"}),
              json({{"ok", true}, {"pid", ELECTRON_PID}, {"electron", true}, {"primed", true}}));
    auto journal = sim_->control().journal();
    ASSERT_TRUE(journal.ok()) << journal.error().describe();
    int sets = 0;
    for (const json& e : *journal)
        if (e.value("kind", "") == "set" && e.value("attribute", "") == "AXManualAccessibility")
            ++sets;
    EXPECT_EQ(sets, 1);
    // A running application named by its pid is used, front or not.
    EXPECT_EQ(run({"prime_electron", "--pid=" + std::to_string(PID)}),
              json({{"ok", true}, {"pid", PID}, {"electron", false}, {"primed", false}}));
}

TEST_F(CliJsonE2E, PrimeElectronWithoutAFrontApplication) {
    start(true, std::nullopt);
    EXPECT_EQ(run({"prime_electron", "--pid=999999"}),
              json({{"ok", false}, {"error", "no-frontmost"}}));
    EXPECT_EQ(run({"prime_electron"}), json({{"ok", false}, {"error", "no-frontmost"}}));
}

TEST_F(CliJsonE2E, WithoutTrustNothingReadsStandardInput) {
    start(false);
    for (const char* command : {"ax_find", "text_markers", "dialog_file", "prime_electron"}) {
        // Standard input stays open: a command that read it would never end.
        auto child = sim_->startTrelAx({command, "--stdin"});
        ASSERT_TRUE(child.ok()) << child.error().describe();
        auto line = (*child)->readLine(20);
        ASSERT_TRUE(line) << command << (*child)->errorText();
        EXPECT_EQ(json::parse(*line, nullptr, false),
                  json({{"ok", false}, {"error", "not-trusted"}}))
            << command;
        EXPECT_EQ((*child)->wait(20), 0) << command;
    }
}

}  // namespace
}  // namespace trel::tests
