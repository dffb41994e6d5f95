#include "platform/result.h"

#include <cstring>

namespace trel {

Error Error::posix(int err, std::string call) {
    return Error{ErrorDomain::Posix, err, std::move(call), std::strerror(err)};
}

std::string Error::describe() const {
    std::string s = call.empty() ? std::string("error") : call;
    s += " (" + std::to_string(code) + ")";
    if (!message.empty()) s += ": " + message;
    return s;
}

}  // namespace trel
