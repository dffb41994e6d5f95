#pragma once
// Markdown vaults: the note folders the vault app lists in its settings file, read and written
// straight on disk (no app, no automation permission). Every note path a caller gives is checked
// against the chosen vault's folder, links included, before anything is read or written. Main
// thread; each op returns its one reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr int64_t VAULT_ARG_MAX = 1000;
inline constexpr int64_t VAULT_QUERY_MAX = 200;
inline constexpr int64_t VAULT_TEXT_MAX = 200000;
inline constexpr int64_t VAULT_READ_MAX = 50000;
inline constexpr int64_t VAULT_SNIPPET_MAX = 200;

// The search walk's bounds.
struct VaultWalkLimits {
    double seconds = 8.0;
    int64_t examined = 25000;  // the walk stops once more than this many files were examined
    size_t hits = 500;
    int64_t largestBody = 2000000;    // bytes; larger files are found by title only
    std::optional<double> startedAt;  // on the platform clock; none: when the walk starts
};

struct VaultRecord {
    std::string id, path, name;
    bool open = false;
    double ts = 0;
};

// $HOME/Library/Application Support/obsidian/obsidian.json.
std::string w3ObsidianSettingsPath();
// The settings file's vaults whose folder exists, in vault order (open first, then newer "ts").
// Any problem with the file gives none.
std::vector<VaultRecord> w3ObsidianVaults();

struct ChosenVault {
    std::string root;  // absolute, links resolved, no trailing "/"
    std::string name;
};
struct VaultChoice {
    std::optional<ChosenVault> vault;
    Reply failure;  // when there is no vault
};
VaultChoice w3ObsidianRoot(const Args& args);

struct NotePath {
    std::optional<std::string> full;  // standardised, links not resolved
    Reply failure;
};
NotePath w3ObsidianPath(const std::string& root, const std::string& rel);

// The platform's path rules: a leading "~" expanded, empty and "." components dropped, ".."
// taken back (never above "/"), no trailing "/".
std::string vaultStandardized(const std::string& path);
// Links resolved as far as the path exists; the part that does not exist is kept as given.
std::string vaultResolved(const std::string& path);
// Writes a new note beside its final place and moves it there without replacing anything: a file
// that appeared since the caller's check is never overwritten. 0, or an errno (EEXIST: it exists).
int vaultWriteNew(const std::string& full, std::string_view body);

struct VaultHit {
    std::string path, title;
    double modified = 0;
    bool hasModified = false;
    std::string snippet;
    bool inTitle = false;
};
// The walk of obsidian_search: hits in walk order; nothing when the folder cannot be walked.
std::optional<std::vector<VaultHit>> w3VaultSearchWalk(const std::string& root,
                                                       const std::string& query,
                                                       const VaultWalkLimits& limits = {});
// The line around an occurrence [begin, end) of the text, trimmed and cut to 200 characters.
std::string w3VaultSnippet(const std::string& text, size_t begin, size_t end);
// The first occurrence of a lower-cased query in a text, ignoring case: byte offsets of the text.
std::optional<std::pair<size_t, size_t>> w3VaultFind(const std::string& text,
                                                     const std::string& lowerQuery);

Reply w3ObsidianVaultsOp();
Reply w3ObsidianSearch(const Args& args);
Reply w3ObsidianRead(const Args& args);
Reply w3ObsidianCreate(const Args& args);
Reply w3ObsidianAppend(const Args& args);

}  // namespace trel::sources
