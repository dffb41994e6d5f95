#pragma once
// Markdown vaults: the note folders the vault app lists in its settings file, read and written
// straight on disk (no app, no automation permission). The chosen vault's folder is opened once
// and every note is reached through that handle, one name at a time, so a link swapped in at any
// moment can never lead a read or a write out of the vault. Main thread; each op returns its one
// reply.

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

// An open descriptor, closed when dropped.
class VaultFD {
  public:
    VaultFD() = default;
    explicit VaultFD(int fd) : fd_(fd) {}
    VaultFD(VaultFD&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    VaultFD& operator=(VaultFD&& o) noexcept;
    VaultFD(const VaultFD&) = delete;
    ~VaultFD();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The chosen vault's folder, opened once; nothing when it no longer opens as a folder.
struct VaultFolder {
    VaultFD fd;
    std::string root;  // its path, as chosen
    static std::optional<VaultFolder> open(const std::string& root);
};

// Where a note path leads inside the vault.
enum class VaultReach {
    Found,    // something is there: `name` in `folder`
    Missing,  // the path goes on where nothing is: `missing` from the first absent name
    Outside,  // a link leads out of the vault, to nothing, or round in circles
    Blocked,  // something that is not a folder is in the way, or a folder does not open: `error`
};
struct VaultSpot {
    VaultReach reach = VaultReach::Blocked;
    VaultFD folder;  // the deepest folder reached, opened beneath the vault's own
    std::string name;
    std::vector<std::string> missing;
    VaultFD file;   // Found, when asked to open it and it is a regular file that opened
    int error = 0;  // Blocked; or Found, why the file was not opened
};
// How the last name is taken: looked at, or opened (for reading, or reading and appending).
enum class VaultOpen { None, Read, Append };
// Follows `names` from the vault's folder one at a time: each folder is opened relative to the
// one before with O_NOFOLLOW, and a link is read and its target followed the same way (from the
// vault's folder when it is absolute, where it must name the vault's folder or a place in it;
// from the link's own folder otherwise, ".." never rising above the vault). Nothing is ever
// opened by a path. A regular file is opened without blocking only when `open` asks.
VaultSpot vaultLocate(const VaultFolder& vault, const std::vector<std::string>& names,
                      VaultOpen open = VaultOpen::None);

struct NotePath {
    std::optional<std::string> full;  // standardised, links not resolved
    Reply failure;
    VaultSpot spot;  // where it leads; never Outside when `full` is set
};
// The checks of a note path a caller gives (inside the vault, naming a file, no hidden folder);
// where links lead is decided by walking it with vaultLocate, whose spot the op then uses.
NotePath w3ObsidianPath(const VaultFolder& vault, const std::string& rel,
                        VaultOpen open = VaultOpen::None);

// The platform's path rules: a leading "~" expanded, empty and "." components dropped, ".."
// taken back (never above "/"), no trailing "/".
std::string vaultStandardized(const std::string& path);
// Links resolved as far as the path exists; the part that does not exist is kept as given.
std::string vaultResolved(const std::string& path);
// Writes a new note `name` in the open `folder`: a temporary file beside it, moved into place
// without replacing anything, so a file or link that appeared since the caller looked is never
// overwritten or followed. 0, or an errno (EEXIST: it exists).
int vaultWriteNew(int folder, const std::string& name, std::string_view body);

struct VaultHit {
    std::string path, title;
    double modified = 0;
    bool hasModified = false;
    std::string snippet;
    bool inTitle = false;
};
// The walk of obsidian_search: hits in walk order; nothing when the folder cannot be walked. Each
// folder and note is opened relative to its parent's descriptor, links are not followed, and an
// entry that fails is passed over while the walk goes on.
std::optional<std::vector<VaultHit>> w3VaultSearchWalk(const VaultFolder& vault,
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
