#include "sources/vaults/vaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ax/text.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "sources/frame/dates.h"
#include "sources/frame/readers.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr int64_t NOT_FOUND_QUOTE = 120;
constexpr int64_t VAULT_NAME_QUOTE = 80;
constexpr const char* INSIDE = "path must be inside the vault";
constexpr const char* NOT_A_NOTE = "path must name a Markdown note";
constexpr const char* UNREADABLE = "could not read the vault";
// Links followed for one path, as the system's own resolution allows.
constexpr int LINKS_MAX = 40;
// Times one name is looked at again when it changed between the look and the opening.
constexpr int CHANGED_RETRIES = 8;
// Folders the system shows as single files: their contents are not notes.
constexpr std::string_view PACKAGE_EXTENSIONS[] = {
    "app", "bundle", "framework", "plugin",    "kext",
    "pkg", "mpkg",   "rtfd",      "xcodeproj", "photoslibrary"};

std::string home() {
    return platform::environmentValue("HOME").value_or("");
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool hasHiddenComponent(const std::string& path) {
    for (const auto& c : components(path))
        if (c[0] == '.') return true;
    return false;
}

std::string lastComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::string trimmed = path.substr(0, end);
    if (trimmed == "/") return trimmed;
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The extension of a file name: after its last ".", unless that is its first character.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string withoutExtension(const std::string& name) {
    const std::string ext = extensionOf(name);
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

bool startsWith(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

bool validUTF8(std::string_view bytes) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

double mtimeOf(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::string relativeTo(const std::string& full, const std::string& root) {
    std::string rel = full.substr(std::min(full.size(), root.size()));
    const size_t b = rel.find_first_not_of('/');
    if (b == std::string::npos) return {};
    const size_t e = rel.find_last_not_of('/');
    return rel.substr(b, e - b + 1);
}

bool noteExtension(const std::string& full) {
    const std::string ext = ax::lowercased(extensionOf(lastComponent(full)));
    return ext == "md" || ext == "txt";
}

std::string errnoText(int error) {
    return std::strerror(error);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// At most `limit` bytes of an open file; nothing when a read fails.
std::optional<std::string> readFD(int fd, int64_t limit) {
    std::string out;
    char buffer[65536];
    while (static_cast<int64_t>(out.size()) < limit) {
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(sizeof buffer, limit - static_cast<int64_t>(out.size())));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::optional<std::string> readLinkAt(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

VaultFD duplicate(int fd) {
    return VaultFD(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Folders the system shows as single files.
bool isPackage(const std::string& name) {
    const std::string ext = ax::lowercased(extensionOf(name));
    return std::find(std::begin(PACKAGE_EXTENSIONS), std::end(PACKAGE_EXTENSIONS), ext) !=
           std::end(PACKAGE_EXTENSIONS);
}

}  // namespace

VaultFD& VaultFD::operator=(VaultFD&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

VaultFD::~VaultFD() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<VaultFolder> VaultFolder::open(const std::string& root) {
    // The chosen path has its links resolved: a link in its place now is a change, not the vault.
    VaultFD fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return VaultFolder{std::move(fd), root};
}

VaultSpot vaultLocate(const VaultFolder& vault, const std::vector<std::string>& names,
                      VaultOpen open) {
    struct Step {
        std::string name;
        bool fromLink = false;  // a name out of a link's target: absent means a dangling link
    };
    VaultSpot spot;
    auto ends = [&spot](VaultReach reach, int error = 0) {
        spot.reach = reach;
        spot.error = error;
        return std::move(spot);
    };
    // The folders below the vault's on the way down; ".." takes the last one back.
    std::vector<VaultFD> down;
    auto here = [&] { return down.empty() ? vault.fd.get() : down.back().get(); };
    std::deque<Step> todo;
    for (const auto& n : names) todo.push_back({n, false});
    int links = 0, changes = 0;
    while (!todo.empty()) {
        const Step step = todo.front();
        todo.pop_front();
        if (step.name.empty() || step.name == ".") continue;
        if (step.name == "..") {
            if (down.empty()) return ends(VaultReach::Outside);
            down.pop_back();
            continue;
        }
        const bool last = todo.empty();
        // Something that changes between this look and the opening below is looked at again.
        auto changed = [&] {
            todo.push_front(step);
            return ++changes <= CHANGED_RETRIES;
        };
        struct stat st {};
        if (::fstatat(here(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return ends(VaultReach::Blocked, errno);
            if (step.fromLink) return ends(VaultReach::Outside);
            spot.folder = duplicate(here());
            spot.missing.push_back(step.name);
            for (auto& rest : todo) spot.missing.push_back(std::move(rest.name));
            return ends(VaultReach::Missing);
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > LINKS_MAX) return ends(VaultReach::Outside);
            auto target = readLinkAt(here(), step.name);
            if (!target) {
                const int error = errno;
                if (error == EINVAL && changed()) continue;  // no longer a link
                return ends(error == EINVAL ? VaultReach::Outside : VaultReach::Blocked, error);
            }
            std::string_view rest = *target;
            if (!rest.empty() && rest[0] == '/') {
                // Absolute: only the vault's own folder, or a place in it, as chosen.
                if (rest == vault.root) {
                    rest = {};
                } else if (startsWith(std::string(rest), vault.root + "/")) {
                    rest.remove_prefix(vault.root.size() + 1);
                } else {
                    return ends(VaultReach::Outside);
                }
                down.clear();
            }
            const auto pieces = components(rest);
            for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) todo.push_front({*it, true});
            continue;
        }
        if (last) {
            spot.folder = duplicate(here());
            spot.name = step.name;
            if (open == VaultOpen::None) return ends(VaultReach::Found);
            // Only a regular file is opened: a pipe or a device could wait forever or act.
            if (!S_ISREG(st.st_mode))
                return ends(VaultReach::Found, S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
            const int flags = (open == VaultOpen::Append ? O_RDWR | O_APPEND : O_RDONLY) |
                              O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
            spot.file = VaultFD(::openat(here(), step.name.c_str(), flags));
            if (!spot.file) {
                const int error = errno;
                if ((error == ELOOP || error == ENOENT || error == ENXIO) && changed()) continue;
                return ends(error == ELOOP ? VaultReach::Outside : VaultReach::Found, error);
            }
            return ends(VaultReach::Found);
        }
        if (!S_ISDIR(st.st_mode)) return ends(VaultReach::Blocked, ENOTDIR);
        VaultFD next(
            ::openat(here(), step.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int error = errno;
            if ((error == ELOOP || error == ENOTDIR || error == ENOENT) && changed()) continue;
            return ends(error == ELOOP ? VaultReach::Outside : VaultReach::Blocked, error);
        }
        down.push_back(std::move(next));
    }
    // The names ended in a folder a link led to (the vault's own, or one reached by "..").
    spot.folder = duplicate(here());
    spot.name = ".";
    return ends(VaultReach::Found, open == VaultOpen::None ? 0 : EISDIR);
}

int vaultWriteNew(int folder, const std::string& name, std::string_view body) {
    std::random_device random;
    std::string temp;
    VaultFD out;
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        char made[32];
        std::snprintf(made, sizeof made, ".trel-note-%08x.tmp", random());
        temp = made;
        out = VaultFD(::openat(folder, temp.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out && errno != EEXIST) return errno;
    }
    if (!out) return EEXIST;
    if (!writeAll(out.get(), body) || ::fsync(out.get()) != 0) {
        const int e = errno;
        ::unlinkat(folder, temp.c_str(), 0);
        return e;
    }
    int error = 0;
    if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the no-replace rename: a hard link never replaces either.
            error = ::linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
        }
        ::unlinkat(folder, temp.c_str(), 0);
    }
    return error;
}

std::string vaultStandardized(const std::string& in) {
    std::string p = in;
    if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) p = home() + p.substr(1);
    const bool absolute = !p.empty() && p[0] == '/';
    std::vector<std::string> parts;
    for (auto& c : components(p)) {
        if (c == ".") continue;
        if (c == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(c);
            }
            continue;
        }
        parts.push_back(std::move(c));
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

std::string vaultResolved(const std::string& path) {
    std::string head = path;
    std::vector<std::string> tail;
    for (;;) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(head.c_str(), nullptr),
                                                         &std::free);
        if (real) {
            std::string out = real.get();
            for (auto it = tail.rbegin(); it != tail.rend(); ++it)
                out += (out == "/" ? "" : "/") + *it;
            return out;
        }
        const size_t slash = head.rfind('/');
        if (head.empty() || head == "/" || slash == std::string::npos) return path;
        tail.push_back(head.substr(slash + 1));
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

std::string w3ObsidianSettingsPath() {
    return home() + "/Library/Application Support/obsidian/obsidian.json";
}

std::vector<VaultRecord> w3ObsidianVaults() {
    std::vector<VaultRecord> out;
    auto text = readWhole(w3ObsidianSettingsPath());
    if (!text) return out;
    const json settings = json::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return out;
    auto vaults = settings.find("vaults");
    if (vaults == settings.end() || !vaults->is_object()) return out;
    for (const auto& [id, entry] : vaults->items()) {
        if (!entry.is_object()) continue;
        auto path = entry.find("path");
        if (path == entry.end() || !path->is_string() ||
            path->get_ref<const std::string&>().empty())
            continue;
        const std::string stored = path->get<std::string>();
        if (!isFolder(stored)) continue;
        VaultRecord r;
        r.id = id;
        r.path = stored;
        r.name = lastComponent(stored);
        auto open = entry.find("open");
        r.open = open != entry.end() && open->is_boolean() && open->get<bool>();
        auto ts = entry.find("ts");
        r.ts = ts != entry.end() && ts->is_number() ? ts->get<double>() : 0;
        out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(), [](const VaultRecord& a, const VaultRecord& b) {
        if (a.open != b.open) return a.open;
        return a.ts > b.ts;
    });
    return out;
}

VaultChoice w3ObsidianRoot(const Args& args) {
    const auto vaults = w3ObsidianVaults();
    auto folderOf = [](const VaultRecord& r) -> std::optional<std::string> {
        const std::string folder = vaultStandardized(r.path);
        if (!isFolder(folder)) return std::nullopt;
        return vaultResolved(folder);
    };
    const auto vault = lsString(args, "vault", VAULT_ARG_MAX);
    if (vault && ((*vault)[0] == '/' || (*vault)[0] == '~')) {
        const std::string folder = vaultStandardized(*vault);
        if (!isFolder(folder))
            return {std::nullopt, lsFail("not_found", "no vault folder at that path")};
        const std::string target = vaultResolved(folder);
        for (const auto& r : vaults)
            if (folderOf(r) == target) return {ChosenVault{target, r.name}, {}};
        return {std::nullopt,
                lsFail("bad_input", "that folder is not an Obsidian vault on this Mac")};
    }
    if (vault) {
        const std::string wanted = ax::lowercased(*vault);
        for (const auto& r : vaults) {
            if (r.id != *vault && ax::lowercased(r.name) != wanted) continue;
            if (auto folder = folderOf(r)) return {ChosenVault{*folder, r.name}, {}};
        }
        return {std::nullopt,
                lsFail("not_found", "no vault named " + lsPrefix(*vault, VAULT_NAME_QUOTE))};
    }
    if (auto given = lsString(args, "vault_root", VAULT_ARG_MAX)) {
        if ((*given)[0] != '/' || given->find('\0') != std::string::npos)
            return {std::nullopt, lsFail("bad_input", "the vault folder must be an absolute path")};
        const Reply refused = lsFail("bad_input", "that folder cannot be a vault");
        const std::string folder = vaultStandardized(*given);
        if (folder == "/" || hasHiddenComponent(folder) || !isFolder(folder))
            return {std::nullopt, refused};
        const std::string resolved = vaultResolved(folder);
        if (resolved == "/" || hasHiddenComponent(resolved)) return {std::nullopt, refused};
        return {ChosenVault{resolved, lastComponent(resolved)}, {}};
    }
    for (const auto& r : vaults)
        if (auto folder = folderOf(r)) return {ChosenVault{*folder, r.name}, {}};
    return {std::nullopt, lsFail("access_off", "obsidian")};
}

NotePath w3ObsidianPath(const VaultFolder& vault, const std::string& rel, VaultOpen open) {
    const std::string& root = vault.root;
    auto outside = [] { return NotePath{std::nullopt, lsFail("bad_input", INSIDE), {}}; };
    if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) return outside();
    const std::string joined = vaultStandardized(root + "/" + rel);
    if (joined != root && !startsWith(joined, root + "/")) return outside();
    const std::string part = relativeTo(joined, root);
    if (part.empty()) return {std::nullopt, lsFail("bad_input", "path must name a file"), {}};
    const std::vector<std::string> names = components(part);
    for (const auto& piece : names)
        if (piece[0] == '.')
            return {std::nullopt, lsFail("bad_input", "hidden folders are not available"), {}};
    // Where the path really leads is decided by walking it from the vault's handle, once: what
    // the op then reads or writes is what this walk reached.
    VaultSpot spot = vaultLocate(vault, names, open);
    if (spot.reach == VaultReach::Outside) return outside();
    return {joined, {}, std::move(spot)};
}

std::optional<std::pair<size_t, size_t>> w3VaultFind(const std::string& text,
                                                     const std::string& lowerQuery) {
    auto folded = [](std::string_view s, std::vector<UChar32>& cps, std::vector<size_t>* at) {
        int32_t i = 0;
        const int32_t n = static_cast<int32_t>(s.size());
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        while (i < n) {
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(p, i, n, c);
            cps.push_back(u_foldCase(c < 0 ? 0xFFFD : c, U_FOLD_CASE_DEFAULT));
            if (at) at->push_back(static_cast<size_t>(start));
        }
        if (at) at->push_back(s.size());
    };
    std::vector<UChar32> needle, hay;
    std::vector<size_t> offsets;
    folded(lowerQuery, needle, nullptr);
    if (needle.empty()) return std::nullopt;
    folded(text, hay, &offsets);
    auto it = std::search(hay.begin(), hay.end(),
                          std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    if (it == hay.end()) return std::nullopt;
    const size_t first = static_cast<size_t>(it - hay.begin());
    return std::make_pair(offsets[first], offsets[first + needle.size()]);
}

std::string w3VaultSnippet(const std::string& text, size_t begin, size_t end) {
    // A line feed right after a carriage return is part of one character, not a line break.
    auto breakAt = [&](size_t i) { return text[i] == '\n' && !(i > 0 && text[i - 1] == '\r'); };
    size_t s = begin;
    while (s > 0 && !breakAt(s - 1)) --s;
    size_t e = end;
    while (e < text.size() && !breakAt(e)) ++e;
    std::string_view line(text.data() + s, e - s);
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    int32_t lo = 0, hi = static_cast<int32_t>(line.size());
    while (lo < hi) {
        int32_t i = lo;
        UChar32 c;
        U8_NEXT(p, i, hi, c);
        if (c < 0 || !u_isblank(c)) break;
        lo = i;
    }
    while (hi > lo) {
        int32_t i = hi;
        UChar32 c;
        U8_PREV(p, lo, i, c);
        if (c < 0 || !u_isblank(c)) break;
        hi = i;
    }
    const std::string trimmed(line.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)));
    const json clipped = lsClip(trimmed, VAULT_SNIPPET_MAX);
    return clipped.is_string() ? clipped.get<std::string>() : std::string();
}

std::optional<std::vector<VaultHit>> w3VaultSearchWalk(const VaultFolder& vault,
                                                       const std::string& query,
                                                       const VaultWalkLimits& limits) {
    struct Level {
        DIR* dir;
        std::string rel;  // the folder's path below the vault, "" for the vault's own
    };
    std::vector<Level> levels;
    struct Closer {
        std::vector<Level>& levels;
        ~Closer() {
            for (auto& l : levels) ::closedir(l.dir);
        }
    } closer{levels};
    // A folder's own descriptor, handed to its listing.
    auto list = [&levels](int folder, const char* name, std::string rel) {
        const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return false;
        }
        levels.push_back({dir, std::move(rel)});
        return true;
    };
    if (!list(vault.fd.get(), ".", "")) return std::nullopt;
    const std::string lowerQuery = ax::lowercased(query);
    const double start = limits.startedAt ? *limits.startedAt : platform::clock().now();
    int64_t examined = 0;
    std::vector<VaultHit> hits;
    while (!levels.empty()) {
        Level& level = levels.back();
        const dirent* entry = ::readdir(level.dir);
        if (!entry) {
            // The folder's end, or a folder that failed: the walk goes on with the rest.
            ::closedir(level.dir);
            levels.pop_back();
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (platform::clock().now() - start > limits.seconds || examined > limits.examined) break;
        if (name[0] == '.') continue;
        const int folder = ::dirfd(level.dir);
        const std::string rel = level.rel.empty() ? name : level.rel + "/" + name;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder that no longer opens as one is passed over.
            if (!isPackage(name)) (void)list(folder, name.c_str(), rel);
            continue;
        }
        if (!S_ISREG(st.st_mode) || ax::lowercased(extensionOf(name)) != "md") continue;
        VaultFD file(::openat(folder, name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (file) {
            // What is read is what was opened: a file swapped for anything else is passed over.
            if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
            st = opened;
        }
        ++examined;
        VaultHit hit;
        hit.title = withoutExtension(name);
        hit.inTitle = ax::lowercased(hit.title).find(lowerQuery) != std::string::npos;
        hit.modified = mtimeOf(st);
        hit.hasModified = true;
        std::optional<std::string> body;
        if (file && static_cast<int64_t>(st.st_size) <= limits.largestBody) {
            body = readFD(file.get(), limits.largestBody + 1);
            if (body &&
                (static_cast<int64_t>(body->size()) > limits.largestBody || !validUTF8(*body)))
                body.reset();
        }
        bool keep = hit.inTitle;
        if (body) {
            if (auto found = w3VaultFind(*body, lowerQuery)) {
                keep = true;
                hit.snippet = w3VaultSnippet(*body, found->first, found->second);
            }
        }
        if (!keep) continue;
        hit.path = rel;
        hits.push_back(std::move(hit));
        if (hits.size() >= limits.hits) break;
    }
    return hits;
}

Reply w3ObsidianVaultsOp() {
    json list = json::array();
    for (const auto& r : w3ObsidianVaults())
        list.push_back({{"id", r.id}, {"name", r.name}, {"path", r.path}, {"open", r.open}});
    return {{"ok", true}, {"vaults", list}};
}

Reply w3ObsidianSearch(const Args& args) {
    // The walk's time counts from the call: reading the vault list is part of it.
    VaultWalkLimits limits;
    limits.startedAt = platform::clock().now();
    const VaultChoice choice = w3ObsidianRoot(args);
    if (!choice.vault) return choice.failure;
    const auto query = lsString(args, "query", VAULT_QUERY_MAX);
    if (!query) return lsFail("bad_input", "query is required");
    const int64_t limit = lsInt(args, "limit", 10, {1, 20});
    const auto vault = VaultFolder::open(choice.vault->root);
    if (!vault) return lsFail("failed", UNREADABLE);
    auto walked = w3VaultSearchWalk(*vault, *query, limits);
    if (!walked) return lsFail("failed", UNREADABLE);
    std::vector<VaultHit>& hits = *walked;
    std::stable_sort(hits.begin(), hits.end(), [](const VaultHit& a, const VaultHit& b) {
        if (a.inTitle != b.inTitle) return a.inTitle;
        return a.modified > b.modified;
    });
    const LocalCalendar cal = LocalCalendar::current();
    json notes = json::array();
    for (size_t i = 0; i < hits.size() && static_cast<int64_t>(i) < limit; ++i) {
        const VaultHit& h = hits[i];
        notes.push_back({{"path", h.path},
                         {"title", h.title},
                         {"modified", cal.iso(h.hasModified ? std::optional<double>(h.modified)
                                                            : std::nullopt)},
                         {"snippet", lsClip(h.snippet, VAULT_SNIPPET_MAX)},
                         {"matched", h.inTitle ? "title" : "body"}});
    }
    return {{"ok", true},
            {"vault", choice.vault->name},
            {"notes", notes},
            {"total", hits.size()},
            {"truncated", notes.size() < hits.size()}};
}

Reply w3ObsidianRead(const Args& args) {
    const VaultChoice choice = w3ObsidianRoot(args);
    if (!choice.vault) return choice.failure;
    const auto rel = lsString(args, "path", VAULT_ARG_MAX);
    if (!rel) return lsFail("bad_input", "path is required");
    const auto vault = VaultFolder::open(choice.vault->root);
    if (!vault) return lsFail("failed", UNREADABLE);
    const NotePath note = w3ObsidianPath(*vault, *rel, VaultOpen::Read);
    if (!note.full) return note.failure;
    const Reply missing = lsFail("not_found", "no note at " + lsPrefix(*rel, NOT_FOUND_QUOTE));
    const Reply unreadable = lsFail("failed", "the note is not UTF-8 text");
    const VaultSpot& spot = note.spot;
    if (spot.reach != VaultReach::Found) return missing;
    if (!spot.file) return spot.error == EISDIR || spot.error == ENODEV ? missing : unreadable;
    struct stat st {};
    // The opened file itself decides: a pipe or a folder swapped in since the look is no note.
    if (::fstat(spot.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing;
    auto text = readFD(spot.file.get(), std::numeric_limits<int64_t>::max());
    if (!text || !validUTF8(*text)) return unreadable;
    const std::string body = ax::firstCharacters(*text, VAULT_READ_MAX);
    const LocalCalendar cal = LocalCalendar::current();
    const std::string name = lastComponent(*note.full);
    return {{"ok", true},
            {"vault", choice.vault->name},
            {"note",
             {{"path", relativeTo(*note.full, choice.vault->root)},
              {"title", withoutExtension(name)},
              {"modified", cal.iso(mtimeOf(st))},
              {"body", body},
              {"truncated", body.size() < text->size()}}}};
}

Reply w3ObsidianCreate(const Args& args) {
    const VaultChoice choice = w3ObsidianRoot(args);
    if (!choice.vault) return choice.failure;
    auto rel = lsString(args, "path", VAULT_ARG_MAX);
    if (!rel) return lsFail("bad_input", "path is required");
    if (extensionOf(lastComponent(*rel)).empty()) *rel += ".md";
    const std::string body = lsString(args, "body", VAULT_TEXT_MAX).value_or("");
    const auto vault = VaultFolder::open(choice.vault->root);
    if (!vault) return lsFail("failed", UNREADABLE);
    NotePath note = w3ObsidianPath(*vault, *rel);
    if (!note.full) return note.failure;
    // Only notes: a request must not leave a script or a login item in a folder it names.
    if (!noteExtension(*note.full)) return lsFail("bad_input", NOT_A_NOTE);
    VaultSpot& spot = note.spot;
    if (spot.reach == VaultReach::Found) return lsFail("failed", "exists");
    if (spot.reach == VaultReach::Blocked) return lsFail("failed", errnoText(spot.error));
    // The missing folders are made one by one inside the last folder reached, each opened as it
    // is made; one that appears meanwhile is used only when it is a folder, never a link.
    VaultFD folder = std::move(spot.folder);
    const std::string name = spot.missing.back();
    spot.missing.pop_back();
    for (const auto& piece : spot.missing) {
        if (::mkdirat(folder.get(), piece.c_str(), 0777) != 0 && errno != EEXIST)
            return lsFail("failed", errnoText(errno));
        VaultFD next(
            ::openat(folder.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return lsFail("failed", errnoText(errno));
        folder = std::move(next);
    }
    if (const int error = vaultWriteNew(folder.get(), name, body)) {
        if (error == EEXIST) return lsFail("failed", "exists");
        return lsFail("failed", errnoText(error));
    }
    return {{"ok", true},
            {"vault", choice.vault->name},
            {"created", {{"path", relativeTo(*note.full, choice.vault->root)}}}};
}

Reply w3ObsidianAppend(const Args& args) {
    const VaultChoice choice = w3ObsidianRoot(args);
    if (!choice.vault) return choice.failure;
    const auto rel = lsString(args, "path", VAULT_ARG_MAX);
    if (!rel) return lsFail("bad_input", "path is required");
    const auto text = lsString(args, "text", VAULT_TEXT_MAX);
    if (!text) return lsFail("bad_input", "text is required");
    const auto vault = VaultFolder::open(choice.vault->root);
    if (!vault) return lsFail("failed", UNREADABLE);
    const NotePath note = w3ObsidianPath(*vault, *rel, VaultOpen::Append);
    if (!note.full) return note.failure;
    if (!noteExtension(*note.full)) return lsFail("bad_input", NOT_A_NOTE);
    const Reply missing = lsFail("not_found", "no note at " + lsPrefix(*rel, NOT_FOUND_QUOTE));
    const VaultSpot& spot = note.spot;
    if (spot.reach != VaultReach::Found || !spot.file) return missing;
    struct stat st {};
    if (::fstat(spot.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing;
    std::string tail;
    if (st.st_size > 0) {
        char last = 0;
        if (::pread(spot.file.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') tail = "\n";
    }
    tail += *text + "\n";
    if (!writeAll(spot.file.get(), tail)) return lsFail("failed", errnoText(errno));
    return {{"ok", true},
            {"vault", choice.vault->name},
            {"appended", {{"path", relativeTo(*note.full, choice.vault->root)}}}};
}

}  // namespace trel::sources
