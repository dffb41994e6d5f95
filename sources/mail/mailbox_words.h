#pragma once
// Mailbox words and the mailbox kinds they name.

#include <string_view>

#include "cli/lookup.h"

namespace trel::sources {

// Mailbox word -> mailbox kind.
inline constexpr cli::ConstMap<std::string_view, std::string_view, 11> ML_SPECIAL{{
    {"inbox", "inbox"},
    {"sent", "sent mailbox"},
    {"sent messages", "sent mailbox"},
    {"sent items", "sent mailbox"},
    {"drafts", "drafts mailbox"},
    {"junk", "junk mailbox"},
    {"spam", "junk mailbox"},
    {"trash", "trash mailbox"},
    {"deleted", "trash mailbox"},
    {"deleted messages", "trash mailbox"},
    {"bin", "trash mailbox"},
}};

}  // namespace trel::sources
