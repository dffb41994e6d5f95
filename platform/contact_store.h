#pragma once
// The contacts store (the Contacts framework), answered by the simulated Mac. Each call is one
// exchange. Nothing throws; a store that cannot be asked reads as status 0 and no contacts. Any
// thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace trel::platform {

// CNAuthorizationStatus, as the platform numbers it.
inline constexpr int64_t CN_STATUS_NOT_DETERMINED = 0;
inline constexpr int64_t CN_STATUS_RESTRICTED = 1;
inline constexpr int64_t CN_STATUS_DENIED = 2;
inline constexpr int64_t CN_STATUS_AUTHORIZED = 3;
inline constexpr int64_t CN_STATUS_LIMITED = 4;

// The framework's predicates: matching an e-mail address, a phone number or a name.
enum class ContactPredicate { EmailAddress, PhoneNumber, Name };

struct CNLabeled {
    std::optional<std::string> label;  // the raw label ("_$!<Home>!$_"), none without one
    std::string value;
};

struct CNContactInfo {
    std::string identifier;
    std::optional<std::string> fullName;  // the contact formatter's full-name style
    std::string organizationName, jobTitle;
    std::vector<CNLabeled> emailAddresses, phoneNumbers;
};

class ContactStore {
  public:
    virtual ~ContactStore() = default;
    virtual int64_t authorizationStatus() = 0;
    // requestAccessForEntityType:completionHandler: for contacts: asks the user; `done` runs once
    // on another thread when the request is answered, or never.
    virtual void requestAccess(std::function<void()> done) = 0;
    // unifiedContactsMatchingPredicate:keysToFetch:error:, in the store's order. An error's message
    // is its localized description.
    virtual Result<std::vector<CNContactInfo>> unifiedContacts(ContactPredicate predicate,
                                                               const std::string& text) = 0;
    // localizedStringForLabel: in the user's language.
    virtual std::string localizedLabel(const std::string& label) = 0;
};

}  // namespace trel::platform
