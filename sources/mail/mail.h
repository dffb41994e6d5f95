#pragma once
// The Mail ops: mailboxes, search, reading one message or the recent ones, and a visible draft
// that is never sent. Each passes the automation gate and runs one or two scripts (25 s each).
// Main thread; each returns the op's one reply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/frame/dates.h"
#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr double ML_SCRIPT_TIMEOUT = 25;
inline constexpr int64_t ML_NOT_FOUND_NUMBER = 9001;
inline constexpr int64_t ML_ROWS_PER_MAILBOX = 300;
inline constexpr int64_t ML_RECENT_FALLBACK_ROWS = 50;
inline constexpr int64_t ML_MAILBOXES_MAX = 300;
inline constexpr int64_t ML_BODY_MAX = 20000;
inline constexpr int64_t ML_DRAFT_BODY_MAX = 50000;
inline constexpr size_t ML_ADDRESSES_MAX = 20;
inline constexpr int64_t ML_ADDRESS_MAX = 254;
inline constexpr std::string_view ML_REFUSED = "Mail refused the request";

// A lower-cased mailbox alias and the term Mail's dictionary names that special mailbox by.
struct MlSpecial {
    std::string_view alias, term;
};
inline constexpr MlSpecial ML_SPECIAL[] = {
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
};

// Statements that set `targets` to the mailboxes an op looks in, or raise "not_found: …"
// (number 9001). Inside a tell block for Mail.
std::string mlTargets(const std::optional<std::string>& account,
                      const std::optional<std::string>& mailbox);
// The whole row script: per mailbox of the targets, the five summary properties fetched as lists
// at once for the messages `pick` chooses (in terms of `mb`), at most `cap` records each.
std::string mlRowsScript(const std::string& targets, const std::string& pick, int64_t cap,
                         const std::string& prelude);

// A Mail script's output, or the reply that ends the op.
struct MlRun {
    std::optional<std::string> output;
    Reply failure;
};
MlRun mlScript(std::string_view script, double timeout = ML_SCRIPT_TIMEOUT);
// The reply a failed run's error text gives (not_found with its cut detail, else failed).
Reply mlFailure(std::string_view errorText);

// Message rows of the row script's output, newest first (equal times in printed order).
std::vector<nlohmann::json> mlParseRows(std::string_view output, double now,
                                        const LocalCalendar& cal);

// A checked, trimmed address; nothing when the value is not one.
std::optional<std::string> mlAddress(const nlohmann::json& value);
// The addresses under `key` ("to", "cc"), or the bad_input reply that ends the op.
struct MlAddresses {
    std::vector<std::string> list;
    std::optional<Reply> refused;
};
MlAddresses mlAddresses(const Args& args, std::string_view key);

// The id mail_read names, in decimal without leading zeros; nothing when it is not all ASCII
// digits or does not fit a signed 64-bit integer.
std::optional<std::string> mlMessageId(std::string_view id);

std::string mlReadScript(const std::string& targets, const std::string& id);
std::string mlDraftScript(const std::string& subject, const std::string& body,
                          const std::vector<std::string>& to, const std::vector<std::string>& cc,
                          const std::optional<std::string>& account);

Reply mlListMailboxes();
Reply mlSearch(const Args& args);
Reply mlRead(const Args& args);
Reply mlCreateDraft(const Args& args);

}  // namespace trel::sources
