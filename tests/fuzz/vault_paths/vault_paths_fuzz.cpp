// Fuzz target: note paths and search text as callers send them, through the vault's path check
// (in a real folder with links inside and out), the path rules, the case-blind find and the
// snippet line; and the file search's list reader and folder test on the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "sources/filefind/filefind.h"
#include "sources/vaults/vaults.h"

using namespace trel::sources;

namespace {

const std::string& vaultRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/trel-vault-fuzz.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        const std::string dir = vaultStandardized(vaultResolved(made));
        std::filesystem::create_directories(dir + "/vault/a/b");
        std::filesystem::create_directories(dir + "/outside");
        std::error_code ec;
        std::filesystem::create_symlink(dir + "/outside", dir + "/vault/out", ec);
        std::filesystem::create_symlink(dir + "/vault/a", dir + "/vault/in", ec);
        std::filesystem::create_symlink(dir + "/none", dir + "/vault/dangling", ec);
        // Removed when the process ends.
        static const struct Cleanup {
            std::string dir;
            ~Cleanup() {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        } cleanup{dir};
        return dir + "/vault";
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string& root = vaultRoot();
    static const auto vault = VaultFolder::open(root);
    if (!vault) std::abort();
    NotePath note = w3ObsidianPath(*vault, input);
    if (note.full) {
        const std::string& full = *note.full;
        if (full.compare(0, root.size() + 1, root + "/") != 0) std::abort();
        if (full.find("/.", root.size()) != std::string::npos) std::abort();
        const std::string real = vaultResolved(full);
        if (real.compare(0, root.size() + 1, root + "/") != 0) std::abort();
        if (note.spot.reach == VaultReach::Outside) std::abort();
    } else if (!note.failure.is_object() || note.failure.value("ok", true)) {
        std::abort();
    }
    (void)vaultStandardized(input);
    const size_t split = input.find('\n');
    const std::string query = input.substr(0, std::min<size_t>(split, 8));
    const std::string text = split == std::string::npos ? input : input.substr(split + 1);
    if (auto found = w3VaultFind(text, query)) {
        if (found->first > found->second || found->second > text.size()) std::abort();
        (void)w3VaultSnippet(text, found->first, found->second);
    }
    const nlohmann::json args = {{"list", {input, text, query}}};
    for (const auto& s : ffStrings(args, "list", 2, 5)) (void)ffWithin(query, s);
    return 0;
}
