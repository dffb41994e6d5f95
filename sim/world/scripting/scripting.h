#pragma once
// The simulated Mac's Apple Events: each application's answer to the permission probe (and how
// long it takes), what the user answers to a consent prompt, and the scripted applications' own
// models, of which Notes is the first ("automation" and "notes" in the world file; sim/README.md,
// "Scripted applications"). The script tool's stand-in (sim/osascript) hands each script here;
// scripts are recognised by their fixed fragments and their values read back from the literals.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

struct AutomationRule {
    int64_t probe = -1744;  // what a probe of the running application answers
    double probeDelayMs = 0;
    std::string consent;  // "grant", "refuse", or "" (the prompt is never answered)
};

struct SimNote {
    std::string id, name, body, plaintext;
    nlohmann::json modified = 0, created = 0;  // seconds from now, or a text printed as it is
};
struct SimFolder {
    std::string name;
    std::vector<SimNote> notes;
};
struct SimAccount {
    std::string name;
    std::vector<SimFolder> folders;
};

struct NotesWorld {
    std::vector<SimAccount> accounts;
    bool plaintextSearchFails = false;  // "plaintext contains" raises; name search still works
    double delayMs = 0;                 // every Notes script takes this long
    uint64_t nextId = 1;
};

// One script's result as the tool shows it.
struct ScriptAnswer {
    int64_t status = 0;
    std::string out, err;
    double delayMs = 0;
    nlohmann::json journal;  // what the script did, for the journal
};

struct MessagesAccount {
    std::string service;  // "iMessage" or "SMS"
    bool enabled = true;
};
struct MessagesWorld {
    std::vector<MessagesAccount> accounts;
    double delayMs = 0;  // every Messages script takes this long
};

// Mail: accounts (enabled or not) with their mailboxes, mailboxes outside any account, the
// drafts scripts made. Roles name the special mailboxes ("inbox", "sent", "drafts", "junk",
// "trash"); a mailbox named INBOX is the inbox by default.
struct MailMessage {
    int64_t id = 0;
    std::string subject, sender, content;
    nlohmann::json received = 0;  // seconds from now, or a text printed as it is
    bool read = false;
    std::vector<std::string> to, cc;
};
struct MailMailbox {
    std::string name, role;
    std::vector<MailMessage> messages;
};
struct MailAccount {
    std::string name;
    bool enabled = true;
    std::vector<std::string> emails;
    std::vector<MailMailbox> mailboxes;
};
struct MailDraft {
    std::string subject, content, sender;
    std::vector<std::string> to, cc;
    bool visible = false, saved = false, sent = false;
};
struct MailWorld {
    std::vector<MailAccount> accounts;
    std::vector<MailMailbox> mailboxes;  // outside any account ("On My Mac")
    std::vector<MailDraft> drafts;
    double delayMs = 0;  // every Mail script takes this long
};
Result<MailWorld> parseMailWorld(const nlohmann::json& mail);

class ScriptingWorld {
  public:
    // The "automation", "notes", "messages" and "mail" keys of a world object.
    static Result<ScriptingWorld> parse(const nlohmann::json& world);

    AutomationRule& rule(const std::string& bundleId) { return rules_[bundleId]; }
    NotesWorld& notes() { return notes_; }
    MessagesWorld& messages() { return messages_; }
    MailWorld& mail() { return mail_; }

    // A script for Notes, Notes being installed, running and allowed.
    ScriptAnswer runNotes(std::string_view script);
    // A script for Messages, likewise: the send, by iMessage else by SMS.
    ScriptAnswer runMessages(std::string_view script);
    // A script for Mail, likewise: mailboxes, message rows, one message, a draft.
    ScriptAnswer runMail(std::string_view script);

  private:
    std::map<std::string, AutomationRule> rules_;
    NotesWorld notes_;
    MessagesWorld messages_;
    MailWorld mail_;
};

// "execution error: <message> (<number>)" as the tool words a script error.
ScriptAnswer scriptError(std::string_view message, int64_t number);
// The plain text Notes keeps for an HTML body: one line per heading and div.
std::string notesPlaintext(std::string_view html);
// The first `n` characters (grapheme clusters) of a text.
std::string firstCharacters(std::string_view text, size_t n);

}  // namespace trel::sim
