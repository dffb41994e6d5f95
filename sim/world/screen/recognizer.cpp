#include "sim/world/screen/recognizer.h"

#include <algorithm>
#include <cmath>

#include "sim/world/screen/screen_capture.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;

Result<RecognizerFailure> parseFailure(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "{\"domain\", \"code\", \"message\"}");
    RecognizerFailure f;
    for (const auto& [key, value] : j.items()) {
        if (key == "domain" && value.is_string())
            f.domain = value.get<std::string>();
        else if (key == "code" && value.is_number_integer())
            f.code = value.get<int64_t>();
        else if (key == "message" && value.is_string())
            f.message = value.get<std::string>();
        else
            return loadError(path + "." + key, "domain (text), code (integer) or message (text)");
    }
    return f;
}

Result<std::vector<std::string>> parseTags(const json& j, const std::string& path) {
    if (!j.is_array()) return loadError(path, "a list of language tags");
    std::vector<std::string> out;
    for (const json& t : j) {
        if (!t.is_string()) return loadError(path, "a list of language tags");
        out.push_back(t.get<std::string>());
    }
    return out;
}

Result<RecognizerDefault> parseDefault(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "{\"delayMs\", \"fail\"}");
    RecognizerDefault d;
    for (const auto& [key, value] : j.items()) {
        if (key == "delayMs") {
            if (!value.is_number() || !(value.get<double>() >= 0) ||
                !std::isfinite(value.get<double>()))
                return loadError(path + ".delayMs", "milliseconds, 0 or more");
            d.delayMs = value.get<double>();
        } else if (key == "fail") {
            d.fail = TREL_TRY(parseFailure(value, path + ".fail"));
        } else if (key.empty() || key[0] != '#') {
            return loadError(path + "." + key, "delayMs or fail");
        }
    }
    return d;
}

int levelIndex(const std::string& key) {
    return key == "accurate" ? 0 : key == "fast" ? 1 : -1;
}

json failureJSON(const RecognizerFailure& f) {
    return {{"error", f.message.empty() ? std::string("failed") : f.message},
            {"domain", f.domain},
            {"code", f.code}};
}

}  // namespace

Result<RecognizerWorld> RecognizerWorld::parse(const json& j, const std::string& path) {
    if (!j.is_object())
        return loadError(path, "{\"images\", \"delayMs\", \"fail\", \"languages\"}");
    RecognizerWorld w;
    for (const auto& [key, value] : j.items()) {
        const std::string at = path + "." + key;
        if (key == "images") {
            if (!value.is_array()) return loadError(at, "a list of images");
            for (size_t i = 0; i < value.size(); ++i)
                w.images_.push_back(
                    TREL_TRY(parseWindowImage(value[i], at + "[" + std::to_string(i) + "]")));
        } else if (key == "delayMs") {
            if (!value.is_number() || !(value.get<double>() >= 0) ||
                !std::isfinite(value.get<double>()))
                return loadError(at, "milliseconds, 0 or more");
            w.delayMs_ = value.get<double>();
        } else if (key == "fail") {
            if (!value.is_object()) return loadError(at, "{\"accurate\"|\"fast\": failure}");
            for (const auto& [level, f] : value.items()) {
                const int index = levelIndex(level);
                if (index < 0) return loadError(at + "." + level, "\"accurate\" or \"fast\"");
                (index == 0 ? w.failAccurate_ : w.failFast_) =
                    TREL_TRY(parseFailure(f, at + "." + level));
            }
        } else if (key == "languages") {
            if (!value.is_object())
                return loadError(at, "{\"accurate\"|\"fast\": tags} or {\"error\": failure}");
            for (const auto& [level, tags] : value.items()) {
                if (level == "error") {
                    w.languagesFail_ = TREL_TRY(parseFailure(tags, at + ".error"));
                    continue;
                }
                const int index = levelIndex(level);
                if (index < 0)
                    return loadError(at + "." + level, "\"accurate\", \"fast\" or \"error\"");
                (index == 0 ? w.languagesAccurate_ : w.languagesFast_) =
                    TREL_TRY(parseTags(tags, at + "." + level));
            }
        } else if (key == "default") {
            if (!value.is_object()) return loadError(at, "{\"accurate\"|\"fast\": behaviour}");
            for (const auto& [level, d] : value.items()) {
                const int index = levelIndex(level);
                if (index < 0) return loadError(at + "." + level, "\"accurate\" or \"fast\"");
                (index == 0 ? w.defaultAccurate_ : w.defaultFast_) =
                    TREL_TRY(parseDefault(d, at + "." + level));
            }
        } else if (!key.empty() && key[0] != '#') {
            return loadError(at, "not a recognizer key");
        }
    }
    return w;
}

Result<void> RecognizerWorld::parseLocale(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "{\"preferredLanguages\": tags}");
    for (const auto& [key, value] : j.items()) {
        if (key == "preferredLanguages")
            preferred_ = TREL_TRY(parseTags(value, path + "." + key));
        else if (!key.empty() && key[0] != '#')
            return loadError(path + "." + key, "not a locale key");
    }
    return success();
}

json RecognizerWorld::languagesAnswer(int level) const {
    if (languagesFail_) return failureJSON(*languagesFail_);
    const auto& tags = level == 0 ? languagesAccurate_ : languagesFast_;
    if (!tags) return {{"engine", "real"}};
    return {{"v", *tags}};
}

json readsOfPart(const json& reads, double x, double y, double w, double h) {
    if (!reads.is_array() || !(w > 0) || !(h > 0)) return reads;
    const platform::AXRect whole{{0, 0}, {1, 1}};
    const platform::AXRect part{{x, y}, {w, h}};
    struct Line {
        double top, left;
        json line;
    };
    std::vector<Line> lines;
    for (const json& read : reads) {
        platform::AXRect box{{0, 0}, {1, 1}};
        const json& b = read.contains("box") ? read["box"] : json();
        if (b.is_array() && b.size() == 4)
            box = {{b[0].get<double>(), b[1].get<double>()},
                   {b[2].get<double>(), b[3].get<double>()}};
        // The centre in the whole image, origin at the top left.
        const double cx = box.origin.x + box.size.width / 2;
        const double cy = 1 - (box.origin.y + box.size.height / 2);
        if (cx < x || cx >= x + w || cy < y || cy >= y + h) continue;
        const platform::AXRect mapped = mapReadBox(whole, box, part);
        json line = {{"text", read.value("text", std::string())}};
        if (read.contains("confidence")) line["confidence"] = read["confidence"];
        if (read.contains("ranges")) line["ranges"] = read["ranges"];
        line["box"] = {mapped.origin.x, mapped.origin.y, mapped.size.width, mapped.size.height};
        lines.push_back({mapped.origin.y + mapped.size.height, mapped.origin.x, std::move(line)});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.top != b.top ? a.top > b.top : a.left < b.left;
    });
    json out = json::array();
    for (Line& l : lines) out.push_back(std::move(l.line));
    return out;
}

}  // namespace trel::sim
