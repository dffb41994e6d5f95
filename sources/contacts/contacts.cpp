#include "sources/contacts/contacts.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/services.h"
#include "sources/frame/permissions.h"
#include "sources/frame/readers.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr int64_t LS_QUERY_MAX = 200;
constexpr int64_t LS_FIELD_CLIP = 200;
constexpr int64_t LS_LIMIT_FALLBACK = 10;
constexpr IntRange LS_LIMIT_RANGE{1, 50};
constexpr size_t LS_MAX_ENTRIES = 10;
constexpr int LS_PHONE_MIN_DIGITS = 5;

json labeled(const std::vector<platform::CNLabeled>& entries) {
    json out = json::array();
    for (size_t i = 0; i < entries.size() && i < LS_MAX_ENTRIES; ++i) {
        const auto& e = entries[i];
        out.push_back({{"label", e.label && !e.label->empty()
                                     ? platform::contactStore().localizedLabel(*e.label)
                                     : std::string()},
                       {"value", e.value}});
    }
    return out;
}

}  // namespace

platform::ContactPredicate lsContactPredicate(const std::string& query) {
    if (query.find('@') != std::string::npos) return platform::ContactPredicate::EmailAddress;
    const icu::UnicodeString q = icu::UnicodeString::fromUTF8(query);
    int numbers = 0;
    bool onlyPhoneCharacters = true;
    for (int32_t i = 0; i < q.length(); i += U16_LENGTH(q.char32At(i))) {
        const UChar32 c = q.char32At(i);
        // Numbers in the Unicode sense: decimal digits of any script and other numerals.
        const int8_t type = u_charType(c);
        if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
            ++numbers;
        } else if (c != ' ' && c != '+' && c != '-' && c != '(' && c != ')' && c != '.') {
            onlyPhoneCharacters = false;
        }
    }
    if (numbers >= LS_PHONE_MIN_DIGITS && onlyPhoneCharacters)
        return platform::ContactPredicate::PhoneNumber;
    return platform::ContactPredicate::Name;
}

Reply lsSearchContacts(const Args& args) {
    if (lsContactsStatus() != "granted") return lsFail("contacts_off");
    auto query = lsString(args, "query", LS_QUERY_MAX);
    if (!query) return lsFail("bad_input", "query is required");
    const int64_t limit = lsInt(args, "limit", LS_LIMIT_FALLBACK, LS_LIMIT_RANGE);
    auto fetched = platform::contactStore().unifiedContacts(lsContactPredicate(*query), *query);
    if (!fetched) return lsFail("failed", fetched.error().message);
    json rows = json::array();
    for (size_t i = 0; i < fetched->size() && static_cast<int64_t>(i) < limit; ++i) {
        const auto& c = (*fetched)[i];
        rows.push_back({{"id", c.identifier},
                        {"name", c.fullName.value_or("")},
                        {"organization", lsClip(c.organizationName, LS_FIELD_CLIP)},
                        {"job_title", lsClip(c.jobTitle, LS_FIELD_CLIP)},
                        {"emails", labeled(c.emailAddresses)},
                        {"phones", labeled(c.phoneNumbers)}});
    }
    const size_t made = rows.size();
    return {{"ok", true},
            {"contacts", std::move(rows)},
            {"total", fetched->size()},
            {"truncated", made < fetched->size()}};
}

}  // namespace trel::sources
