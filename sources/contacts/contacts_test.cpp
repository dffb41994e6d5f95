#include "sources/contacts/contacts.h"

#include <gtest/gtest.h>

#include <string>

#include "sources/frame/local_source_test_world.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::ContactPredicate;
using testing::LocalSourceWorld;
using testing::worldWith;

using testing::fail;

struct PredicateRow {
    const char* name;
    std::string query;
    ContactPredicate expected;
};

class ContactPredicateTest : public ::testing::TestWithParam<PredicateRow> {};

TEST_P(ContactPredicateTest, AddressNumberOrName) {
    EXPECT_EQ(lsContactPredicate(GetParam().query), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContactPredicateTest,
    ::testing::Values(
        PredicateRow{"address", "ana@example.com", ContactPredicate::EmailAddress},
        PredicateRow{"at_sign_in_a_name", "Ana @ work", ContactPredicate::EmailAddress},
        PredicateRow{"digits_with_punctuation", "+1 (555) 010-20.30",
                     ContactPredicate::PhoneNumber},
        PredicateRow{"five_digits", "12345", ContactPredicate::PhoneNumber},
        PredicateRow{"four_digits", "1 2 3 4", ContactPredicate::Name},
        PredicateRow{"digits_and_a_letter", "555 0100 x", ContactPredicate::Name},
        PredicateRow{"arabic_indic_digits", "\u0665\u0665\u0665\u0661\u0662",
                     ContactPredicate::PhoneNumber},
        PredicateRow{"fullwidth_digits", "\uff10\uff11\uff12\uff13\uff14",
                     ContactPredicate::PhoneNumber},
        PredicateRow{"slash_is_no_phone_character", "555/01234", ContactPredicate::Name},
        PredicateRow{"name", "Ana Lima", ContactPredicate::Name}),
    [](const auto& info) { return std::string(info.param.name); });

json person(const char* id, const char* given, const char* family, json extra = json::object()) {
    json p = {{"id", id}, {"given", given}, {"family", family}};
    // Not a merge patch: a null here is the world's null, not a removal.
    for (const auto& [k, v] : extra.items()) p[k] = v;
    return p;
}

json contactsWorld(json people, json extra = json::object()) {
    json c = {{"status", 3}, {"people", std::move(people)}};
    c.merge_patch(extra);
    return worldWith({{"contacts", c}});
}

std::vector<std::string> names(const json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply["contacts"]) out.push_back(c["name"].get<std::string>());
    return out;
}

TEST(ContactSearchTest, RowsLabelsAndCuts) {
    json emails = json::array();
    for (int i = 0; i < 12; ++i)
        emails.push_back({"_$!<Work>!$_", "ana" + std::to_string(i) + "@work.example"});
    emails[1] = {nullptr, "ana1@work.example"};
    LocalSourceWorld w(contactsWorld(
        json::array({person("p1", "Ana", "Lima",
                            {{"organization", std::string(201, 'O')},
                             {"emails", emails},
                             {"phones", json::array({{"_$!<Mobile>!$_", "+1 (555) 010-2030"},
                                                     {"Boat", "555 0199"}})}}),
                     person("p2", "Bruno", "Ana", {{"jobTitle", "Chef"}}),
                     person("p3", "Anabel", "", {{"fullName", nullptr}})}),
        {{"labels", {{"_$!<Mobile>!$_", "Handy"}}}}));
    ASSERT_TRUE(w.ready());
    json reply = w.run("contacts_search", {{"query", " ana "}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(names(reply), (std::vector<std::string>{"Ana Lima", "Bruno Ana", ""}));
    EXPECT_EQ(reply["total"], 3);
    EXPECT_EQ(reply["truncated"], false);
    const json& ana = reply["contacts"][0];
    EXPECT_EQ(ana["id"], "p1");
    EXPECT_EQ(ana["organization"], std::string(200, 'O') + "...");
    EXPECT_EQ(ana["job_title"], nullptr);
    ASSERT_EQ(ana["emails"].size(), 10u);
    EXPECT_EQ(ana["emails"][0], json({{"label", "work"}, {"value", "ana0@work.example"}}));
    EXPECT_EQ(ana["emails"][1], json({{"label", ""}, {"value", "ana1@work.example"}}));
    EXPECT_EQ(ana["emails"][9]["value"], "ana9@work.example");
    EXPECT_EQ(ana["phones"], json::array({{{"label", "Handy"}, {"value", "+1 (555) 010-2030"}},
                                          {{"label", "Boat"}, {"value", "555 0199"}}}));
    EXPECT_EQ(reply["contacts"][1]["job_title"], "Chef");
    EXPECT_EQ(reply["contacts"][1]["organization"], nullptr);
    EXPECT_EQ(reply["contacts"][1]["emails"], json::array());

    EXPECT_EQ(names(w.run("contacts_search", {{"query", "ANA6@WORK.example"}})),
              std::vector<std::string>{"Ana Lima"});
    EXPECT_EQ(names(w.run("contacts_search", {{"query", "(555) 010-2030"}})),
              std::vector<std::string>{"Ana Lima"});
    EXPECT_EQ(
        w.run("contacts_search", {{"query", "nobody"}}),
        json({{"ok", true}, {"contacts", json::array()}, {"total", 0}, {"truncated", false}}));
}

TEST(ContactSearchTest, LimitQueryAndFailures) {
    json people = json::array();
    for (int i = 0; i < 60; ++i)
        people.push_back(
            person(("p" + std::to_string(i)).c_str(), "Sam", std::to_string(i).c_str()));
    LocalSourceWorld w(contactsWorld(people));
    ASSERT_TRUE(w.ready());
    auto count = [&](json limit) {
        json args = {{"query", "sam"}};
        if (!limit.is_discarded()) args["limit"] = limit;
        json r = w.run("contacts_search", args);
        EXPECT_EQ(r["total"], 60);
        EXPECT_EQ(r["truncated"], true);
        return r["contacts"].size();
    };
    EXPECT_EQ(count(json(json::value_t::discarded)), 10u);
    EXPECT_EQ(count(0), 1u);
    EXPECT_EQ(count(-3), 1u);
    EXPECT_EQ(count(100), 50u);
    EXPECT_EQ(count("20"), 10u);
    EXPECT_EQ(count(20.7), 20u);
    for (json q : {json(nullptr), json(" \n "), json(42), json::array({"sam"})})
        EXPECT_EQ(w.run("contacts_search", {{"query", q}}), fail("bad_input", "query is required"));
    EXPECT_EQ(w.run("contacts_search"), fail("bad_input", "query is required"));
}

struct AccessRow {
    int64_t status;
    bool granted;
};

class ContactAccessTest : public ::testing::TestWithParam<AccessRow> {};

TEST_P(ContactAccessTest, AuthorisedOrLimited) {
    LocalSourceWorld w(worldWith({{"contacts", {{"status", GetParam().status}}}}));
    ASSERT_TRUE(w.ready());
    json reply = w.run("contacts_search", {{"query", "x"}});
    if (GetParam().granted) {
        EXPECT_EQ(reply["ok"], true);
    } else {
        EXPECT_EQ(reply, fail("contacts_off"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ContactAccessTest,
                         ::testing::Values(AccessRow{0, false}, AccessRow{1, false},
                                           AccessRow{2, false}, AccessRow{3, true},
                                           AccessRow{4, true}, AccessRow{5, false}),
                         [](const auto& info) {
                             return "status_" + std::to_string(info.param.status);
                         });

TEST(ContactSearchTest, FetchErrorIsFailed) {
    LocalSourceWorld w(contactsWorld(json::array(), {{"fetchError", std::string(250, 'e')}}));
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(w.run("contacts_search", {{"query", "x"}}), fail("failed", std::string(200, 'e')));
    // Access is checked before the query.
    LocalSourceWorld off(worldWith({{"contacts", {{"status", 2}}}}));
    ASSERT_TRUE(off.ready());
    EXPECT_EQ(off.run("contacts_search"), fail("contacts_off"));
}

}  // namespace
}  // namespace trel::sources
