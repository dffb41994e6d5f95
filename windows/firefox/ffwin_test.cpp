// The pure parts of `ffwin`: element paths, key names, signatures, request numbers, and web
// addresses.

#include <gtest/gtest.h>

#include <string_view>

#include "windows/browsers/web_address.h"
#include "windows/firefox/ffwin.h"

namespace trel::windows::firefox {
namespace {

using nlohmann::json;

struct PathCase {
    const char* text;
    std::optional<FFPath> path;
};

class FirefoxPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FirefoxPathTest, Parses) {
    EXPECT_EQ(ffParsePath(GetParam().text), GetParam().path) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirefoxPathTest,
    ::testing::Values(PathCase{"0.2.1.5", FFPath{0, 2, 1, 5}}, PathCase{"0..3", FFPath{0, 3}},
                      PathCase{".1.", FFPath{1}}, PathCase{"+4.-1", FFPath{4, -1}},
                      PathCase{"9223372036854775807", FFPath{INT64_MAX}},
                      PathCase{"-9223372036854775808", FFPath{INT64_MIN}},
                      PathCase{"9223372036854775808", std::nullopt},
                      PathCase{"1.99999999999999999999", std::nullopt}, PathCase{"", std::nullopt},
                      PathCase{"..", std::nullopt}, PathCase{"a.1", std::nullopt},
                      PathCase{"1.2x", std::nullopt}, PathCase{"+", std::nullopt},
                      PathCase{"+-1", std::nullopt}, PathCase{"1 .2", std::nullopt}));

TEST(FirefoxPath, TextJoinsWithDots) {
    EXPECT_EQ(ffPathText({3, 0, 0, 12}), "3.0.0.12");
    EXPECT_EQ(ffPathText({}), "");
}

TEST(FirefoxKeys, NamesInAnyCase) {
    EXPECT_EQ(ffKeyCode("Enter"), 36);
    EXPECT_EQ(ffKeyCode("RETURN"), 36);
    EXPECT_EQ(ffKeyCode("ARROWDOWN"), 125);
    EXPECT_EQ(ffKeyCode(" "), 49);
    EXPECT_EQ(ffKeyCode("esc"), 53);
    EXPECT_EQ(ffKeyCode("pageup"), 116);
    EXPECT_EQ(ffKeyCode("End"), 119);
    EXPECT_EQ(ffKeyCode("f5"), std::nullopt);
    EXPECT_EQ(ffKeyCode(""), std::nullopt);
    EXPECT_EQ(ffKeyCode("  "), std::nullopt);
}

TEST(FirefoxSignature, OfRoleAndNames) {
    EXPECT_EQ(ffSignature({{"AXRole", platform::AXValue("AXButton")}}), "fefbe179a7a9c1be");
    // Values and other attributes are not part of it; surrounding white space is not either.
    EXPECT_EQ(ffSignature({{"AXRole", platform::AXValue(" AXButton\n")},
                           {"AXValue", platform::AXValue("x")}}),
              "fefbe179a7a9c1be");
    EXPECT_NE(ffSignature({{"AXRole", platform::AXValue("AXButton")},
                           {"AXTitle", platform::AXValue("OK")}}),
              "fefbe179a7a9c1be");
}

struct SecrecyCase {
    const char* name;
    FFAttrs attrs;
    bool secret;
};

void PrintTo(const SecrecyCase& c, std::ostream* os) {
    *os << c.name;
}

class FirefoxSecrecy : public ::testing::TestWithParam<SecrecyCase> {};

TEST_P(FirefoxSecrecy, FromRoleAndNamesNeverTheValue) {
    EXPECT_EQ(ffIsSecret(GetParam().attrs), GetParam().secret);
}

platform::AXValue text(const char* s) {
    return platform::AXValue(s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirefoxSecrecy,
    ::testing::Values(
        SecrecyCase{"secure_subrole",
                    {{"AXRole", text("AXTextField")}, {"AXSubrole", text("AXSecureTextField")}},
                    true},
        SecrecyCase{"secure_role_of_no_text_kind", {{"AXRole", text("AXSecureTextField")}}, true},
        SecrecyCase{
            "titled", {{"AXRole", text("AXTextField")}, {"AXTitle", text("Password")}}, true},
        SecrecyCase{"described",
                    {{"AXRole", text("AXTextArea")}, {"AXDescription", text("Passphrase")}},
                    true},
        SecrecyCase{
            "helped", {{"AXRole", text("AXComboBox")}, {"AXHelp", text("Your passcode")}}, true},
        SecrecyCase{"placeholder",
                    {{"AXRole", text("AXSearchField")}, {"AXPlaceholderValue", text("Card PIN")}},
                    true},
        SecrecyCase{
            "plain_field", {{"AXRole", text("AXTextField")}, {"AXTitle", text("Name")}}, false},
        SecrecyCase{"pin_in_the_value_only",
                    {{"AXRole", text("AXTextField")}, {"AXValue", text("my password PIN")}},
                    false},
        SecrecyCase{"a_button_naming_a_password",
                    {{"AXRole", text("AXButton")}, {"AXTitle", text("Show password")}},
                    false},
        SecrecyCase{
            "help_of_a_link", {{"AXRole", text("AXLink")}, {"AXHelp", text("Password")}}, false}));

TEST(FirefoxRequest, NumbersAreJsonNumbersOnly) {
    json r = json::parse(R"({"a": 600.9, "b": "600", "c": true, "d": -3, "e": 1e300,
                              "f": 18446744073709551615})");
    EXPECT_EQ(ffInteger(r, "a"), 600);
    EXPECT_EQ(ffInteger(r, "b"), std::nullopt);
    EXPECT_EQ(ffInteger(r, "c"), std::nullopt);
    EXPECT_EQ(ffInteger(r, "d"), -3);
    EXPECT_EQ(ffInteger(r, "e"), std::nullopt);
    EXPECT_EQ(ffInteger(r, "f"), std::nullopt);
    EXPECT_EQ(ffInteger(r, "missing"), std::nullopt);
    EXPECT_EQ(ffNumber(r, "a"), 600.9);
    EXPECT_EQ(ffNumber(r, "b"), std::nullopt);
}

TEST(FirefoxFail, ExtraKeysWin) {
    EXPECT_EQ(ffFail("page-changed", {{"url", "u"}}),
              (json{{"ok", false}, {"error", "page-changed"}, {"url", "u"}}));
    EXPECT_EQ(ffFail("x", {{"error", "y"}}), (json{{"ok", false}, {"error", "y"}}));
}

struct AddressCase {
    std::string_view text;
    bool parses;
    const char* scheme = "";
    const char* host = "";
    const char* last = "";
};

class WebAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddressTest, Parses) {
    const AddressCase& c = GetParam();
    auto a = parseWebAddress(c.text);
    ASSERT_EQ(a.has_value(), c.parses) << c.text;
    if (!a) return;
    EXPECT_EQ(a->scheme, c.scheme);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(lastPathComponent(*a), c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebAddressTest,
    ::testing::Values(
        AddressCase{"https://app.slack.com/client/T1/D123", true, "https", "app.slack.com", "D123"},
        AddressCase{"https://app.slack.com/client/T1/D123/", true, "https", "app.slack.com",
                    "D123"},
        AddressCase{"about:blank", true, "about", "", "blank"},
        AddressCase{"HTTPS://Example.org", true, "HTTPS", "Example.org", ""},
        AddressCase{"https://exa mple.org/", false}, AddressCase{"https://example.org/\t", false},
        AddressCase{"https://example.org/\xc2\x85", false},
        AddressCase{"https://example.org/\xe2\x80\x83", false},
        AddressCase{"https://example.org/\xff", false}, AddressCase{"example.org/path", false},
        AddressCase{"", false}, AddressCase{"https://[::1/", false},
        // The parser reads a C string: what follows a NUL would go unseen.
        AddressCase{std::string_view("https://example.org/\0x", 22), false}));

TEST(WebAddress, PathKeepsItsSlashes) {
    auto a = parseWebAddress("https://app.slack.com/archives/D123/p1700000001?thread=1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, "/archives/D123/p1700000001");
}

}  // namespace
}  // namespace trel::windows::firefox
