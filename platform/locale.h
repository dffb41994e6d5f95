#pragma once
// The user's language settings (the preferred languages of the locale). Any thread.

#include <string>
#include <vector>

namespace trel::platform {

class UserLocale {
  public:
    virtual ~UserLocale() = default;
    // The user's preferred languages as language tags ("de-CH"), most preferred first.
    virtual std::vector<std::string> preferredLanguages() = 0;
};

}  // namespace trel::platform
