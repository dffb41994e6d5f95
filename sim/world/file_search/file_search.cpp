#include "sim/world/file_search/file_search.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr double MS_PER_SECOND = 1000.0;

bool comment(const std::string& key) {
    return !key.empty() && key[0] == '#';
}

// "2024-05-01T10:20:30Z" or with an offset, or seconds since the epoch.
Result<double> parseDate(const json& v, const std::string& path) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return loadError(path, "expected a date text or seconds");
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(v.get<std::string>());
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(u"yyyy-MM-dd'T'HH:mm:ssXXX", icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return loadError(path, "no date formatter");
    format.setLenient(false);
    format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    icu::ParsePosition pos(0);
    UDate d = format.parse(text, pos);
    if (pos.getIndex() != text.length() || pos.getErrorIndex() >= 0)
        return loadError(path, "expected \"yyyy-MM-ddTHH:mm:ssZ\"");
    return d / MS_PER_SECOND;
}

// World attribute values: text, a number, {"date": …}, a Boolean or any other value (a kind the
// reader does not take); null: no value.
Result<std::optional<json>> wireValue(const json& v, const std::string& path) {
    if (v.is_null()) return std::optional<json>();
    if (v.is_string()) return std::optional<json>(json{{"text", v}});
    if (v.is_number()) return std::optional<json>(json{{"number", v}});
    if (v.is_object() && v.contains("date"))
        return std::optional<json>(json{{"date", TREL_TRY(parseDate(v["date"], path + ".date"))}});
    return std::optional<json>(json{{"other", true}});
}

Result<CannedQuery> parseQuery(const json& q, const std::string& at) {
    if (!q.is_object()) return loadError(at, "expected {parses, starts, gathering, results}");
    CannedQuery c;
    for (const auto& [key, value] : q.items()) {
        if (comment(key)) continue;
        const std::string path = at + "." + key;
        if (key == "parses" || key == "starts") {
            if (!value.is_boolean()) return loadError(path, "expected a Boolean");
            (key == "parses" ? c.parses : c.starts) = value.get<bool>();
        } else if (key == "gathering") {
            if (!value.is_object()) return loadError(path, "expected {after, never, early}");
            for (const auto& [k, v] : value.items()) {
                if (comment(k)) continue;
                if (k == "never" && v.is_boolean()) {
                    c.never = v.get<bool>();
                } else if (k == "after" && v.is_number() && v.get<double>() >= 0) {
                    c.after = v.get<double>();
                } else if (k == "early" && v.is_number_unsigned()) {
                    c.early = v.get<size_t>();
                } else {
                    return loadError(path + "." + k, "expected after (seconds), never or early");
                }
            }
        } else if (key == "results") {
            if (!value.is_array()) return loadError(path, "expected an array");
            for (size_t i = 0; i < value.size(); ++i) {
                const std::string item = path + "[" + std::to_string(i) + "]";
                const json& r = value[i];
                if (r.is_null()) {
                    c.results.push_back(nullptr);
                    continue;
                }
                if (!r.is_object()) return loadError(item, "expected attributes or null");
                json attrs = json::object();
                for (const auto& [name, v] : r.items()) {
                    if (comment(name)) continue;
                    auto w = TREL_TRY(wireValue(v, item + "." + name));
                    if (w) attrs[name] = *w;
                }
                c.results.push_back(json{{"attributes", attrs}});
            }
        } else {
            return loadError(path, "unknown key");
        }
    }
    return c;
}

// Descending or ascending on one attribute: numbers and dates by value, texts by their bytes;
// results without the attribute (and those that are not items) after the others.
std::vector<json> sorted(std::vector<json> results, const std::string& attribute, bool ascending) {
    auto key = [&](const json& r) -> const json* {
        if (!r.is_object()) return nullptr;
        const json& attrs = r["attributes"];
        if (!attrs.contains(attribute)) return nullptr;
        const json& v = attrs[attribute];
        if (v.contains("other")) return nullptr;
        return &v;
    };
    std::stable_sort(results.begin(), results.end(), [&](const json& a, const json& b) {
        const json* ka = key(a);
        const json* kb = key(b);
        if (!ka || !kb) return ka && !kb;
        auto scalar = [](const json& v) {
            return v.contains("text")   ? json(v["text"])
                   : v.contains("date") ? v["date"]
                                        : v["number"];
        };
        const json sa = scalar(*ka), sb = scalar(*kb);
        if (sa.type() != sb.type()) return false;
        return ascending ? sa < sb : sb < sa;
    });
    return results;
}

}  // namespace

Result<FileSearchWorld> FileSearchWorld::parse(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected {queries}");
    FileSearchWorld w;
    for (const auto& [key, value] : j.items()) {
        if (comment(key)) continue;
        if (key != "queries") return loadError(path + "." + key, "unknown key");
        if (!value.is_object()) return loadError(path + ".queries", "expected {query text: …}");
        for (const auto& [text, q] : value.items())
            w.queries_[text] = TREL_TRY(parseQuery(q, path + ".queries." + text));
    }
    return w;
}

const CannedQuery* FileSearchWorld::find(const std::string& query) const {
    auto it = queries_.find(query);
    return it == queries_.end() ? nullptr : &it->second;
}

std::optional<json> FileSearchWorld::answer(std::string_view op, const json& r, double& delay,
                                            std::vector<json>& record) const {
    const std::string query = proto::stringField(r, "query");
    // A query the world does not list is read and finds nothing at once; an empty one is not read.
    static const CannedQuery none{};
    const CannedQuery* q = find(query);
    if (!q) q = &none;
    if (op == proto::OP_MD_PARSE) return json{{"v", !query.empty() && q->parses}};
    if (op == proto::OP_MD_START) {
        record.push_back({{"kind", "file-search"},
                          {"query", query},
                          {"scopes", proto::field(r, "scopes")},
                          {"sort", proto::stringField(r, "sort")},
                          {"ascending", proto::boolField(r, "ascending", true)},
                          {"batching", proto::numberField(r, "batching").value_or(0)},
                          {"started", q->starts}});
        return json{{"v", q->starts}};
    }
    if (op == proto::OP_MD_GATHER) {
        if (q->never) return json{{"never", true}};
        delay = q->after;
        return json::object();
    }
    if (op == proto::OP_MD_RESULTS) {
        std::vector<json> gathered = q->results;
        if (!proto::boolField(r, "finished", false) && gathered.size() > q->early)
            gathered.resize(q->early);
        return json{{"v", sorted(std::move(gathered), proto::stringField(r, "sort"),
                                 proto::boolField(r, "ascending", false))}};
    }
    return std::nullopt;
}

json Simulator::fileSearchOp(const json& r, const Peer& peer) {
    const std::string op = proto::stringField(r, "op");
    double delay = 0;
    json answer = withWorld([&](World& w) -> json {
        std::vector<json> entries;
        auto a = w.fileSearch().answer(op, r, delay, entries);
        for (auto& e : entries) w.record(peer.pid, std::move(e));
        return a ? std::move(*a) : json{{"error", "unknown-op"}};
    });
    // Gathering takes its time without the world lock.
    if (delay > 0) time_.sleep(delay);
    return answer;
}

}  // namespace trel::sim
