#include "sources/filefind/filefind.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <set>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "ax/text.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "sources/frame/readers.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::MDValue;

constexpr double MS_PER_SECOND = 1000.0;

std::string withoutTrailingSlash(const std::string& s) {
    return !s.empty() && s.back() == '/' ? s.substr(0, s.size() - 1) : s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

// What paths and names are compared by: lower-cased, in one normalisation form (NFC), since file
// names often come back decomposed while callers type them composed.
std::string compareKey(std::string_view text) {
    const std::string lower = ax::lowercased(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return lower;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
    if (nfc->isNormalized(u, status) && U_SUCCESS(status)) return lower;
    status = U_ZERO_ERROR;
    const icu::UnicodeString composed = nfc->normalize(u, status);
    if (U_FAILURE(status)) return lower;
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// The path's key is the root's key, or begins with it and "/".
bool keyWithin(const std::string& rootKey, const std::string& pathKey) {
    return pathKey == rootKey || pathKey.compare(0, rootKey.size() + 1, rootKey + "/") == 0;
}

json textOrNull(const MDValue& v) {
    return v.kind == MDValue::Kind::Text ? json(v.text) : json();
}

// The caller's lists, each entry already in its compare key.
struct Classes {
    std::vector<std::string> scopes, suffixes, blocked;
    std::vector<int64_t> scopeLengths;  // in characters, one trailing "/" removed
    std::set<std::string> components;
};

enum class Class { Skip, Blocked, Noise, Hit };

Class classify(const platform::MDResult& item, const Classes& c, std::string& path) {
    if (!item.isItem) return Class::Skip;
    const MDValue p = item.value("kMDItemPath");
    if (p.kind != MDValue::Kind::Text) return Class::Skip;
    path = p.text;
    const std::string key = compareKey(path);
    for (const auto& b : c.blocked)
        if (keyWithin(b, key)) return Class::Blocked;
    // The longest scope holding the path; of equal ones, the first.
    const std::string* root = nullptr;
    int64_t rootLength = -1;
    for (size_t i = 0; i < c.scopes.size(); ++i) {
        if (!keyWithin(c.scopes[i], key)) continue;
        if (c.scopeLengths[i] > rootLength) {
            rootLength = c.scopeLengths[i];
            root = &c.scopes[i];
        }
    }
    // Cut in the key, where the root matched.
    const std::string rel = root ? key.substr(root->size()) : key;
    std::vector<std::string> names;
    size_t i = 0;
    while (i <= rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos) j = rel.size();
        if (j > i) names.push_back(rel.substr(i, j - i));
        i = j + 1;
    }
    for (size_t k = 0; k < names.size(); ++k) {
        const bool own = k + 1 == names.size();
        if (c.components.count(names[k])) return Class::Noise;
        if (!own)
            for (const auto& suffix : c.suffixes)
                if (endsWith(names[k], suffix)) return Class::Noise;
    }
    return Class::Hit;
}

json hitOf(const platform::MDResult& item, const std::string& path) {
    const MDValue name = item.value("kMDItemDisplayName");
    json modified = ffIso(item.value("kMDItemFSContentChangeDate"));
    if (modified.is_null()) modified = ffIso(item.value("kMDItemContentModificationDate"));
    const MDValue size = item.value("kMDItemFSSize");
    return {{"path", path},
            {"name", name.kind == MDValue::Kind::Text ? name.text : lastComponent(path)},
            {"contentType", textOrNull(item.value("kMDItemContentType"))},
            {"kind", textOrNull(item.value("kMDItemKind"))},
            {"lastUsed", ffIso(item.value("kMDItemLastUsedDate"))},
            {"modified", modified},
            {"added", ffIso(item.value("kMDItemDateAdded"))},
            {"size", size.kind != MDValue::Kind::Number ? json()
                     : size.number == std::trunc(size.number) && std::fabs(size.number) < 9e15
                         ? json(static_cast<int64_t>(size.number))
                         : json(size.number)}};
}

}  // namespace

std::vector<std::string> ffStrings(const Args& args, std::string_view key, size_t maxCount,
                                   int64_t maxLen) {
    std::vector<std::string> out;
    if (!args.is_object()) return out;
    auto it = args.find(key);
    if (it == args.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if (out.size() >= maxCount) break;
        if (!v.is_string() || v.get_ref<const std::string&>().empty()) continue;
        out.push_back(ax::firstCharacters(v.get_ref<const std::string&>(), maxLen));
    }
    return out;
}

bool ffWithin(const std::string& root, const std::string& path) {
    return keyWithin(compareKey(withoutTrailingSlash(root)), compareKey(path));
}

json ffIso(const MDValue& value) {
    if (value.kind != MDValue::Kind::Date || !std::isfinite(value.number) ||
        value.number < FF_EARLIEST_DATE || value.number >= FF_PAST_LAST_DATE)
        return nullptr;
    const std::time_t t = static_cast<std::time_t>(std::floor(value.number));
    std::tm tm{};
    if (!::gmtime_r(&t, &tm)) return nullptr;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf);
}

std::string ffSortAttribute(const Args& args) {
    auto it = args.is_object() ? args.find("sortBy") : args.end();
    if (args.is_object() && it != args.end() && it->is_string()) {
        if (*it == "added") return "kMDItemDateAdded";
        if (*it == "modified") return "kMDItemFSContentChangeDate";
    }
    return "kMDItemLastUsedDate";
}

Reply fileFindReply(std::string_view input) {
    // The time allowed counts from here: parsing the query is part of the call.
    const double start = platform::clock().now();
    auto args = lsInput(input);
    if (!args) return lsFail("bad_input", LS_NOT_AN_OBJECT);
    const auto query = lsString(*args, "query", FF_QUERY_MAX);
    if (!query) return lsFail("bad_input", "query is required");
    const std::vector<std::string> scopes = ffStrings(*args, "scopes", 64, 1024);
    if (scopes.empty()) return lsFail("bad_input", "scopes are required");
    Classes c;
    for (const auto& s : scopes) {
        const std::string trimmed = withoutTrailingSlash(s);
        c.scopes.push_back(compareKey(trimmed));
        c.scopeLengths.push_back(ax::characterCount(trimmed));
    }
    for (const auto& s : ffStrings(*args, "excludeComponents", 200, 200))
        c.components.insert(compareKey(s));
    for (const auto& s : ffStrings(*args, "excludeSuffixes", 50, 50))
        c.suffixes.push_back(compareKey(s));
    for (const auto& s : ffStrings(*args, "blocked", 200, 1024))
        c.blocked.push_back(compareKey(withoutTrailingSlash(s)));
    const int64_t scan = lsInt(*args, "scan", 200, {1, 1000});
    const int64_t timeoutMs = lsInt(*args, "timeoutMs", 2500, {100, 15000});
    auto predicate = platform::fileSearch().predicate(*query);
    if (!predicate) return lsFail("bad_query", "Spotlight could not read the query");

    auto q = platform::fileSearch().makeQuery(*predicate);
    q->setSearchScopes(scopes);
    q->setSortDescriptor(ffSortAttribute(*args), /*ascending=*/false);
    q->setNotificationBatchingInterval(FF_BATCHING_SECONDS);
    // Written by the observer on this thread, inside the run loop slices below.
    auto gathered = std::make_shared<bool>(false);
    auto token = q->observeFinishGathering([gathered] { *gathered = true; });
    if (!q->start()) return lsFail("failed", "Spotlight would not start the query");
    const double deadline = start + static_cast<double>(timeoutMs) / MS_PER_SECOND;
    while (!*gathered) {
        const double left = deadline - platform::clock().now();
        if (left <= 0) break;
        (void)platform::RunLoop::main().runFor(std::min(FF_WAIT_SLICE, left),
                                               /*returnAfterSourceHandled=*/true);
    }
    q->disableUpdates();
    q->stop();
    token.reset();
    const bool timedOut = !*gathered;

    const int64_t total = q->resultCount();
    json hits = json::array();
    int64_t noise = 0, blocked = 0;
    for (int64_t i = 0; i < total && i < FF_EXAMINED_MAX; ++i) {
        if (static_cast<int64_t>(hits.size()) >= scan) break;
        const platform::MDResult item = q->resultAt(i);
        std::string path;
        switch (classify(item, c, path)) {
            case Class::Skip:
                break;
            case Class::Blocked:
                ++blocked;
                break;
            case Class::Noise:
                ++noise;
                break;
            case Class::Hit:
                hits.push_back(hitOf(item, path));
                break;
        }
    }
    const auto ms =
        static_cast<int64_t>(std::floor((platform::clock().now() - start) * MS_PER_SECOND));
    return {{"ok", true},         {"hits", hits},         {"total", total}, {"noise", noise},
            {"blocked", blocked}, {"timedOut", timedOut}, {"ms", ms}};
}

void runFileFind() {
    const std::string input = cli::readStandardInput(LS_STDIN_LIMIT + 1, /*untilFull=*/true);
    cli::printJSON(fileFindReply(input));
    cli::flushOutput();
}

}  // namespace trel::sources
