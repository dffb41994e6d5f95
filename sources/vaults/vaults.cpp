#include "sources/vaults/vaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
namespace fs = std::filesystem;

constexpr int64_t NOT_FOUND_QUOTE = 120;
constexpr int64_t VAULT_NAME_QUOTE = 80;
constexpr const char* INSIDE = "path must be inside the vault";
constexpr const char* NOT_A_NOTE = "path must name a Markdown note";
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

bool inside(const std::string& path, const std::string& root) {
    return startsWith(path, root + "/") && path.size() > root.size() + 1;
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

struct FD {
    int fd = -1;
    ~FD() {
        if (fd >= 0) ::close(fd);
    }
};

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

}  // namespace

int vaultWriteNew(const std::string& full, std::string_view body) {
    const std::string folder = full.substr(0, full.rfind('/'));
    std::random_device random;
    std::string temp;
    FD out;
    for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "/.trel-note-%08x.tmp", random());
        temp = folder + name;
        out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out.fd < 0 && errno != EEXIST) return errno;
    }
    if (out.fd < 0) return EEXIST;
    if (!writeAll(out.fd, body) || ::fsync(out.fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return e;
    }
    int error = 0;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, full.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the no-replace rename: a hard link never replaces either.
            error = ::link(temp.c_str(), full.c_str()) == 0 ? 0 : errno;
        }
        ::unlink(temp.c_str());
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

NotePath w3ObsidianPath(const std::string& root, const std::string& rel) {
    const NotePath outside{std::nullopt, lsFail("bad_input", INSIDE)};
    if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) return outside;
    const std::string joined = vaultStandardized(root + "/" + rel);
    if (joined != root && !startsWith(joined, root + "/")) return outside;
    const std::string part = relativeTo(joined, root);
    if (part.empty()) return {std::nullopt, lsFail("bad_input", "path must name a file")};
    for (const auto& piece : components(part))
        if (piece[0] == '.')
            return {std::nullopt, lsFail("bad_input", "hidden folders are not available")};
    // The nearest existing item on the way up decides where the path really leads.
    std::string at = joined;
    std::vector<std::string> stepped;
    struct stat st {};
    while (at != root && ::lstat(at.c_str(), &st) != 0) {
        const size_t slash = at.rfind('/');
        stepped.push_back(at.substr(slash + 1));
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    if (at != root && ::stat(at.c_str(), &st) != 0) return outside;  // a dangling link
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(at.c_str(), nullptr), &std::free);
    if (!real) return outside;
    std::string resolved = real.get();
    for (auto it = stepped.rbegin(); it != stepped.rend(); ++it) resolved += "/" + *it;
    if (resolved != joined && !startsWith(resolved, root + "/")) return outside;
    return {joined, {}};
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

std::optional<std::vector<VaultHit>> w3VaultSearchWalk(const std::string& root,
                                                       const std::string& query,
                                                       const VaultWalkLimits& limits) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    const std::string lowerQuery = ax::lowercased(query);
    const double start = limits.startedAt ? *limits.startedAt : platform::clock().now();
    int64_t examined = 0;
    std::vector<VaultHit> hits;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (platform::clock().now() - start > limits.seconds || examined > limits.examined) break;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        const bool folder = entry.is_directory(typeError) && !entry.is_symlink(typeError);
        if (name.empty() || name[0] == '.') {
            if (folder) it.disable_recursion_pending();
            continue;
        }
        const std::string ext = ax::lowercased(extensionOf(name));
        if (folder) {
            if (std::find(std::begin(PACKAGE_EXTENSIONS), std::end(PACKAGE_EXTENSIONS), ext) !=
                std::end(PACKAGE_EXTENSIONS))
                it.disable_recursion_pending();
            continue;
        }
        if (ext != "md") continue;
        const std::string path = entry.path().string();
        if (!inside(vaultResolved(path), root)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ++examined;
        VaultHit hit;
        hit.title = withoutExtension(name);
        hit.inTitle = ax::lowercased(hit.title).find(lowerQuery) != std::string::npos;
        hit.modified = mtimeOf(st);
        hit.hasModified = true;
        std::optional<std::string> body;
        if (static_cast<int64_t>(st.st_size) <= limits.largestBody) {
            body = readWhole(path);
            if (body && !validUTF8(*body)) body.reset();
        }
        bool keep = hit.inTitle;
        if (body) {
            if (auto found = w3VaultFind(*body, lowerQuery)) {
                keep = true;
                hit.snippet = w3VaultSnippet(*body, found->first, found->second);
            }
        }
        if (!keep) continue;
        hit.path = relativeTo(vaultStandardized(path), root);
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
    auto walked = w3VaultSearchWalk(choice.vault->root, *query, limits);
    if (!walked) return lsFail("failed", "could not read the vault");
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
    const NotePath note = w3ObsidianPath(choice.vault->root, *rel);
    if (!note.full) return note.failure;
    struct stat st {};
    // Only regular files: opening a pipe or a device could wait forever.
    if (::stat(note.full->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return lsFail("not_found", "no note at " + lsPrefix(*rel, NOT_FOUND_QUOTE));
    auto text = readWhole(*note.full);
    if (!text || !validUTF8(*text)) return lsFail("failed", "the note is not UTF-8 text");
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
    const NotePath note = w3ObsidianPath(choice.vault->root, *rel);
    if (!note.full) return note.failure;
    // Only notes: a request must not leave a script or a login item in a folder it names.
    if (!noteExtension(*note.full)) return lsFail("bad_input", NOT_A_NOTE);
    struct stat st {};
    if (::lstat(note.full->c_str(), &st) == 0) return lsFail("failed", "exists");
    std::error_code ec;
    fs::create_directories(note.full->substr(0, note.full->rfind('/')), ec);
    if (ec) return lsFail("failed", ec.message());
    if (const int error = vaultWriteNew(*note.full, body)) {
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
    const NotePath note = w3ObsidianPath(choice.vault->root, *rel);
    if (!note.full) return note.failure;
    if (!noteExtension(*note.full)) return lsFail("bad_input", NOT_A_NOTE);
    const Reply missing = lsFail("not_found", "no note at " + lsPrefix(*rel, NOT_FOUND_QUOTE));
    FD file;
    file.fd = ::open(note.full->c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) return missing;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return missing;
    std::string tail;
    if (st.st_size > 0) {
        char last = 0;
        if (::pread(file.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') tail = "\n";
    }
    tail += *text + "\n";
    if (!writeAll(file.fd, tail)) return lsFail("failed", errnoText(errno));
    return {{"ok", true},
            {"vault", choice.vault->name},
            {"appended", {{"path", relativeTo(*note.full, choice.vault->root)}}}};
}

}  // namespace trel::sources
