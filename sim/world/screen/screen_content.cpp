// Window images, the world's text recognizer and hover rules (sim/README.md, "Window images, text
// recognition and hovering").

#include "sim/world/screen/screen_content.h"

#include <fstream>
#include <sstream>

#include "platform/sim/codec.h"
#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

uint32_t bigEndian32(std::string_view b, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

Result<void> onlyKeys(const json& j, const std::string& path,
                      std::initializer_list<std::string_view> keys) {
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        bool known = false;
        for (auto k : keys) known = known || key == k;
        if (!known) return loadError(path + "." + key, "unknown key");
    }
    return success();
}

// Boxes of parts of a line: [{"at": [location, length], "box": [x, y, w, h]}], the box normalised
// to the line's own box (origin bottom left).
Result<void> checkRanges(const json& ranges, const std::string& path) {
    if (!ranges.is_array()) return loadError(path, "an array of {\"at\", \"box\"}");
    for (size_t i = 0; i < ranges.size(); ++i) {
        const std::string at = path + "[" + std::to_string(i) + "]";
        const json& r = ranges[i];
        if (!r.is_object()) return loadError(at, "{\"at\": [location, length], \"box\"}");
        TREL_TRY_VOID(onlyKeys(r, at, {"at", "box"}));
        const json& a = r.contains("at") ? r["at"] : json();
        if (!a.is_array() || a.size() != 2 || !a[0].is_number_integer() ||
            !a[1].is_number_integer() || a[0].get<int64_t>() < 0 || a[1].get<int64_t>() <= 0)
            return loadError(at + ".at", "[location, length] in UTF-16 units, length above 0");
        const json& b = r.contains("box") ? r["box"] : json();
        bool ok = b.is_array() && b.size() == 4;
        for (size_t k = 0; ok && k < 4; ++k) ok = b[k].is_number();
        if (!ok) return loadError(at + ".box", "[x, y, w, h], normalised to the line's box");
    }
    return success();
}

Result<void> checkReads(const json& reads, const std::string& path) {
    if (reads.is_object() && reads.contains("error")) {
        if (!reads["error"].is_string()) return loadError(path + ".error", "a failure word");
        return success();
    }
    if (!reads.is_array()) return loadError(path, "an array of lines or {\"error\": word}");
    for (size_t i = 0; i < reads.size(); ++i) {
        std::string at = path + "[" + std::to_string(i) + "]";
        const json& line = reads[i];
        if (!line.is_object() || !line.contains("text") || !line["text"].is_string())
            return loadError(at, "a line is {\"text\", \"confidence\", \"box\"}");
        TREL_TRY_VOID(onlyKeys(line, at, {"text", "confidence", "box", "ranges"}));
        if (line.contains("ranges")) TREL_TRY_VOID(checkRanges(line["ranges"], at + ".ranges"));
        if (line.contains("confidence") && !line["confidence"].is_number())
            return loadError(at + ".confidence", "a number from 0 to 1");
        if (line.contains("box")) {
            const json& b = line["box"];
            bool ok = b.is_array() && b.size() == 4;
            for (size_t k = 0; ok && k < 4; ++k) ok = b[k].is_number();
            if (!ok) return loadError(at + ".box", "[x, y, w, h], normalised, origin bottom left");
        }
    }
    return success();
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> pngSize(std::string_view bytes) {
    // The signature, then the IHDR chunk: length, type, width, height.
    if (bytes.size() < 24 || bytes.substr(0, 8) != PNG_SIGNATURE || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    uint32_t w = bigEndian32(bytes, 16), h = bigEndian32(bytes, 20);
    if (w == 0 || h == 0) return std::nullopt;
    return std::make_pair(w, h);
}

Result<std::shared_ptr<const WindowImage>> parseWindowImage(const json& j,
                                                            const std::string& path) {
    if (!j.is_object()) return loadError(path, "{\"file\": path} or {\"png\": base64}");
    TREL_TRY_VOID(onlyKeys(j, path, {"file", "png", "reads"}));
    std::string bytes;
    if (j.contains("file") == j.contains("png"))
        return loadError(path, "one of \"file\" and \"png\"");
    if (j.contains("file")) {
        if (!j["file"].is_string()) return loadError(path + ".file", "a path");
        std::ifstream in(j["file"].get<std::string>(), std::ios::binary);
        if (!in) return loadError(path + ".file", "cannot be read");
        std::ostringstream all;
        all << in.rdbuf();
        bytes = all.str();
    } else {
        if (!j["png"].is_string()) return loadError(path + ".png", "base64 text");
        auto decoded = platform::sim::base64Decode(j["png"].get<std::string>());
        if (!decoded) return loadError(path + ".png", "not base64");
        bytes = std::move(*decoded);
    }
    auto size = pngSize(bytes);
    if (!size) return loadError(path, "not a PNG image");
    auto image = std::make_shared<WindowImage>();
    image->image = platform::Image{size->first, size->second, std::move(bytes)};
    if (j.contains("reads")) {
        TREL_TRY_VOID(checkReads(j["reads"], path + ".reads"));
        image->reads = j["reads"];
    }
    return std::shared_ptr<const WindowImage>(std::move(image));
}

Result<std::shared_ptr<const HoverRule>> parseHover(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "{\"afterMs\", \"show\", \"hide\"}");
    TREL_TRY_VOID(onlyKeys(j, path, {"afterMs", "show", "hide"}));
    auto decl = std::make_shared<HoverRule>();
    if (j.contains("afterMs")) {
        if (!j["afterMs"].is_number() || j["afterMs"].get<double>() < 0)
            return loadError(path + ".afterMs", "milliseconds, 0 or more");
        decl->after = j["afterMs"].get<double>() / 1000.0;
    }
    if (j.contains("show")) decl->show = TREL_TRY(parseEffects(j["show"], path + ".show"));
    if (j.contains("hide")) decl->hide = TREL_TRY(parseEffects(j["hide"], path + ".hide"));
    return std::shared_ptr<const HoverRule>(std::move(decl));
}

// ---- World ------------------------------------------------------------------------------------

void World::pointerMoved() {
    const platform::AXPoint p = userInput_.pointer;
    std::optional<std::pair<pid_t, uint64_t>> now;
    if (auto hit = findHit(AXElement::systemWide(), p.x, p.y)) {
        // The nearest element with a hover rule, from the one under the pointer up.
        App& a = *hit->first;
        std::optional<uint64_t> id = hit->second.id();
        while (id) {
            auto it = a.nodes.find(*id);
            if (it == a.nodes.end()) break;
            if (it->second.hover) {
                now = std::make_pair(a.pid, *id);
                break;
            }
            id = it->second.parent;
        }
    }
    if (now == hover_.element) return;
    if (hover_.element && hover_.shown) {
        auto [pid, id] = *hover_.element;
        if (Node* n = node(AXElement(pid, id)); n && n->hover) {
            std::vector<Effect> hide = n->hover->hide;
            for (const auto& e : hide) apply(e, AXElement(pid, id));
        }
    }
    hover_ = HoverState{now, now_, false};
}

void World::settleHover() {
    if (!hover_.element || hover_.shown) return;
    auto [pid, id] = *hover_.element;
    Node* n = node(AXElement(pid, id));
    if (!n || !n->hover) {
        hover_ = {};
        return;
    }
    if (now_ < hover_.since + n->hover->after) return;
    hover_.shown = true;
    // Copied: showing may add or remove elements, this one among them.
    std::vector<Effect> show = n->hover->show;
    for (const auto& e : show) apply(e, AXElement(pid, id));
}

std::optional<platform::Image> World::windowImage(uint32_t windowNumber) {
    if (!permissions_.screen.state || windowNumber == 0) return std::nullopt;
    for (auto& a : apps_) {
        if (!a->running || a->hidden) continue;
        for (auto& [id, n] : a->nodes) {
            if (n.role != "AXWindow" || n.windowNumber != static_cast<int64_t>(windowNumber))
                continue;
            auto minimised = n.attributes.find("AXMinimized");
            if (minimised != n.attributes.end() && minimised->second.boolean() &&
                *minimised->second.boolean())
                return std::nullopt;
            if (!n.image) return std::nullopt;
            return n.image->image;
        }
    }
    return std::nullopt;
}

json World::readsOf(std::string_view png) {
    if (auto composed = captures_.find(png)) return *composed;
    if (auto frame = capture_.readsOfFrame(png)) return *frame;
    for (auto& a : apps_)
        for (auto& [id, n] : a->nodes)
            if (n.image && n.image->image.png == png) return n.image->reads;
    for (const auto& image : recognizer_.images())
        if (image->image.png == png) return image->reads;
    return nullptr;
}

}  // namespace trel::sim
