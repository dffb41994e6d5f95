// Screen capture streams (sim/README.md, "Screen capture streams").

#include "sim/world/capture/capture_streams.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <set>

#include "platform/screen_capture.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/wire.h"
#include "sim/world/audio/device_domains.h"
#include "sim/world/simulator.h"
#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

namespace proto = platform::sim;
namespace wire = platform::sim::wire;
using nlohmann::json;

namespace {

// Which stream a poll was of: stream ids start again in a world loaded anew.
std::atomic<uint64_t> nextToken{1};

bool comment(std::string_view key) {
    return !key.empty() && key[0] == '#';
}

json errorObject(const json& given) {
    json e = {{"domain", CAPTURE_ERROR_DOMAIN}, {"code", -1}, {"message", ""}};
    if (given.is_object())
        for (const auto& [k, v] : given.items()) e[k] = v;
    return e;
}

// The four-character code of a pixel format text ("BGRA"), or the number itself.
std::optional<uint32_t> pixelFormat(const json& j) {
    if (j.is_number_unsigned() && j.get<uint64_t>() <= UINT32_MAX) return j.get<uint32_t>();
    if (!j.is_string() || j.get_ref<const std::string&>().size() != 4) return std::nullopt;
    uint32_t code = 0;
    for (char c : j.get_ref<const std::string&>()) code = (code << 8) | static_cast<uint8_t>(c);
    return code;
}

// The smallest rectangle around every pixel that differs; nothing when none does.
std::optional<std::array<int64_t, 4>> changedArea(const FramePixels& a, const FramePixels& b) {
    if (a.width != b.width || a.height != b.height || a.bgra.size() != b.bgra.size())
        return std::array<int64_t, 4>{0, 0, b.width, b.height};
    int64_t x0 = b.width, y0 = b.height, x1 = -1, y1 = -1;
    const size_t row = static_cast<size_t>(b.width) * 4;
    for (int64_t y = 0; y < b.height; ++y) {
        const char* pa = a.bgra.data() + static_cast<size_t>(y) * row;
        const char* pb = b.bgra.data() + static_cast<size_t>(y) * row;
        if (std::equal(pa, pa + row, pb)) continue;
        y0 = std::min(y0, y);
        y1 = y;
        for (int64_t x = 0; x < b.width; ++x)
            if (!std::equal(pa + 4 * x, pa + 4 * x + 4, pb + 4 * x)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
            }
    }
    if (y1 < 0) return std::nullopt;
    return std::array<int64_t, 4>{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void paint(FramePixels& p, const json& paints) {
    if (!paints.is_array()) return;
    for (const json& one : paints) {
        const json& r = proto::field(one, "rect");
        const json& c = proto::field(one, "bgra");
        if (!r.is_array() || r.size() != 4 || !c.is_array() || c.size() != 4) continue;
        if (!std::all_of(r.begin(), r.end(), [](const json& v) { return v.is_number(); }) ||
            !std::all_of(c.begin(), c.end(), [](const json& v) { return v.is_number_integer(); }))
            continue;
        const int64_t x0 = std::clamp<int64_t>(std::llround(r[0].get<double>()), 0, p.width);
        const int64_t y0 = std::clamp<int64_t>(std::llround(r[1].get<double>()), 0, p.height);
        const int64_t x1 =
            std::clamp<int64_t>(std::llround(r[0].get<double>() + r[2].get<double>()), 0, p.width);
        const int64_t y1 =
            std::clamp<int64_t>(std::llround(r[1].get<double>() + r[3].get<double>()), 0, p.height);
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x)
                for (int k = 0; k < 4; ++k)
                    p.bgra[static_cast<size_t>((y * p.width + x) * 4 + k)] =
                        static_cast<char>(c[static_cast<size_t>(k)].get<int64_t>() & 0xff);
    }
}

// The shortest time between frames a configuration asks for: its "minimumFrameInterval"
// [value, timescale] in seconds; 0 when it names none that makes sense.
double minimumInterval(const json& config) {
    const json& i = proto::field(config, "minimumFrameInterval");
    if (!i.is_array() || i.size() != 2 || !i[0].is_number_integer() || !i[1].is_number_integer())
        return 0;
    const auto value = i[0].get<int64_t>();
    const auto timescale = i[1].get<int64_t>();
    if (value <= 0 || timescale <= 0) return 0;
    return static_cast<double>(value) / static_cast<double>(timescale);
}

// A frame's image buffer in the shape a pushed frame asks for (`shape`: "format", "planar",
// "stride", "shortBy", "lockFails"); the plain shape shares the pixels' bytes.
FrameImage shapedImage(const std::shared_ptr<const FramePixels>& p, const json& shape,
                       std::string tag = {}) {
    FrameImage out;
    out.format = pixelFormat(proto::field(shape, "format")).value_or(platform::PIXEL_FORMAT_BGRA);
    out.planar = proto::boolField(shape, "planar", false);
    out.width = p->width;
    out.height = p->height;
    const int64_t rowBytes = p->width * 4;
    out.stride = std::max<int64_t>(0, proto::intField(shape, "stride").value_or(rowBytes));
    out.lock = proto::boolField(shape, "lockFails", false) ? platform::CV_RETURN_ERROR
                                                           : platform::CV_RETURN_SUCCESS;
    out.tag = std::move(tag);
    const int64_t shortBy = std::max<int64_t>(0, proto::intField(shape, "shortBy").value_or(0));
    if (out.stride == rowBytes && shortBy == 0) {
        out.bytes = std::shared_ptr<const std::string>(p, &p->bgra);
        return out;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(out.stride * p->height));
    for (int64_t y = 0; y < p->height; ++y) {
        std::string row = p->bgra.substr(static_cast<size_t>(y * rowBytes),
                                         static_cast<size_t>(std::min(out.stride, rowBytes)));
        row.resize(static_cast<size_t>(out.stride), '\0');
        bytes += row;
    }
    bytes.resize(bytes.size() - static_cast<size_t>(std::min<int64_t>(shortBy, bytes.size())));
    out.bytes = std::make_shared<const std::string>(std::move(bytes));
    return out;
}

FrameImage shapedImage(FramePixels p, const json& shape, std::string tag = {}) {
    return shapedImage(std::make_shared<const FramePixels>(std::move(p)), shape, std::move(tag));
}

// The JSON form of a frame's image buffer.
json imageJSON(const FrameImage& image) {
    json out = {{"format", image.format},
                {"planar", image.planar},
                {"w", image.width},
                {"h", image.height},
                {"stride", image.stride},
                {"lock", image.lock},
                {"bgra", proto::base64Encode(image.bytes ? *image.bytes : std::string())}};
    if (!image.tag.empty()) out["tag"] = image.tag;
    return out;
}

json infoJSON(int64_t status, const json* dirty, int64_t w, int64_t h) {
    json info = {{std::string(platform::FRAME_INFO_STATUS), status},
                 {std::string(platform::FRAME_INFO_CONTENT_RECT), {{"rect", {0, 0, w, h}}}},
                 {std::string(platform::FRAME_INFO_SCALE_FACTOR), {{"float", 1}}}};
    if (dirty) info[std::string(platform::FRAME_INFO_DIRTY_RECTS)] = *dirty;
    return {{"dict", info}};
}

}  // namespace

Result<CaptureOutcome> CaptureOutcome::parse(const json& j, const std::string& path) {
    CaptureOutcome o;
    if (j == "completes") return o;
    if (j == "never") {
        o.kind = Kind::Never;
        return o;
    }
    if (!j.is_object())
        return loadError(
            path, "\"completes\", \"never\", {\"delayMs\"} or an error {\"domain\", \"code\"}");
    bool failure = false;
    for (const auto& [k, v] : j.items()) {
        if (comment(k) || k == "delayMs") continue;
        if (k != "domain" && k != "code" && k != "message")
            return loadError(path, "unknown key \"" + k + "\"");
        failure = true;
    }
    if (j.contains("code") && !j["code"].is_number_integer())
        return loadError(path + ".code", "an integer expected");
    if (j.contains("domain") && !j["domain"].is_string())
        return loadError(path + ".domain", "a text expected");
    if (j.contains("delayMs")) {
        if (!j["delayMs"].is_number_integer() || j["delayMs"].get<int64_t>() < 0)
            return loadError(path + ".delayMs", "a whole number of milliseconds expected");
        o.delayMs = j["delayMs"].get<int64_t>();
    }
    if (!failure) return o;
    o.kind = Kind::Fails;
    o.error = errorObject(j);
    return o;
}

json CaptureOutcome::answer() const {
    if (kind == Kind::Never) return {{"pending", true}};
    json a = kind == Kind::Fails ? json{{"error", error}} : json::object();
    if (delayMs > 0) a["delayMs"] = delayMs;
    return a;
}

Result<CaptureWorld> CaptureWorld::parse(const json& j, const std::string& path) {
    CaptureWorld w;
    if (!j.is_object()) return loadError(path, "an object expected");
    for (const auto& [k, v] : j.items()) {
        if (comment(k)) continue;
        if (k == "displayImage") {
            if (!v.is_object()) return loadError(path + ".displayImage", "an object expected");
            for (const auto& [id, can] : v.items()) {
                if (comment(id)) continue;
                uint32_t display = 0;
                auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), display);
                if (ec != std::errc() || end != id.data() + id.size() || !can.is_boolean())
                    return loadError(path + ".displayImage." + id,
                                     "a display id with true or false expected");
                if (!can.get<bool>()) w.noDisplayImage_.insert(display);
            }
            continue;
        }
        CaptureOutcome* target = k == "content"      ? &w.content_
                                 : k == "output"     ? &w.output_
                                 : k == "start"      ? &w.start_
                                 : k == "stop"       ? &w.stop_
                                 : k == "screenshot" ? &w.screenshot_
                                                     : nullptr;
        if (!target) return loadError(path, "unknown key \"" + k + "\"");
        *target = TREL_TRY(CaptureOutcome::parse(v, path + "." + k));
    }
    return w;
}

std::optional<json> CaptureWorld::answer(World& w, std::string_view op, const json& r, pid_t peer) {
    if (op == proto::OP_CAP_CONTENT) return content(w);
    if (op == proto::OP_CAP_OUTPUT) return output_.answer();
    if (op == proto::OP_CAP_START) return start(w, r, peer);
    if (op == proto::OP_CAP_STOP) {
        Stream* s = stream(r);
        json answer = stop_.answer();
        if (s) s->running = false;
        w.record(peer,
                 {{"kind", "capture.stop"}, {"stream", proto::intField(r, "stream").value_or(0)}});
        return answer;
    }
    if (op == proto::OP_CAP_SCREENSHOT) return screenshot(w, r, peer);
    if (op == proto::OP_CG_DISPLAY_IMAGE) return displayImage(w, r, peer);
    if (op == proto::OP_WORLD_CAPTURE) return control(w, r);
    return std::nullopt;
}

json CaptureWorld::content(World& w) const {
    if (content_.kind != CaptureOutcome::Kind::Completes) return content_.answer();
    if (!w.permissions().screen.state)
        return {{"error", errorObject({{"code", CAPTURE_ERROR_USER_DECLINED},
                                       {"message",
                                        "The user declined TCCs for application, "
                                        "window, display capture"}})}};
    json displays = json::array();
    for (const auto& [id, bounds] : w.displays().activeDisplays())
        displays.push_back({{"id", id},
                            {"w", std::llround(bounds.size.width)},
                            {"h", std::llround(bounds.size.height)}});
    json apps = json::array();
    for (const auto& a : w.apps())
        if (a->running)
            apps.push_back({{"pid", a->pid}, {"bundleId", a->bundleId}, {"name", a->name}});
    json answer = content_.answer();
    answer["displays"] = displays;
    answer["apps"] = apps;
    return answer;
}

json CaptureWorld::start(World& w, const json& r, pid_t peer) {
    const json& config = proto::field(r, "config");
    const auto display = proto::intField(r, "display").value_or(0);
    json excluded = json::array();
    Stream s;
    s.display = static_cast<uint32_t>(std::clamp<int64_t>(display, 0, UINT32_MAX));
    if (const json& pids = proto::field(r, "excluded"); pids.is_array())
        for (const json& p : pids)
            if (p.is_number_integer()) {
                s.excluded.insert(p.get<pid_t>());
                excluded.push_back(p);
            }
    s.minimumInterval = minimumInterval(config);
    s.width = std::max<int64_t>(1, proto::intField(config, "width").value_or(1));
    s.height = std::max<int64_t>(1, proto::intField(config, "height").value_or(1));
    // The configuration is recorded whatever the framework does with it.
    w.record(peer, {{"kind", "capture.start"},
                    {"display", display},
                    {"excludedPids", excluded},
                    {"config", config}});
    json answer = start_.answer();
    if (start_.kind != CaptureOutcome::Kind::Completes) return answer;
    const int64_t id = nextStream_++;
    s.token = nextToken++;
    streams_.emplace(id, std::move(s));
    answer["stream"] = id;
    return answer;
}

CaptureWorld::Stream* CaptureWorld::stream(const json& r) {
    auto it = streams_.find(proto::intField(r, "stream").value_or(0));
    return it == streams_.end() ? nullptr : &it->second;
}

std::string CaptureWorld::tagFrame(int64_t id, Stream& s, json reads, double now) {
    std::string tag = "trel-sim frame " + std::to_string(id) + "." + std::to_string(++s.delivered);
    frameReads_.emplace_back(tag, std::move(reads));
    while (frameReads_.size() > CAPTURE_FRAMES_REMEMBERED) frameReads_.pop_front();
    s.lastFrameAt = now;
    return tag;
}

std::optional<json> CaptureWorld::readsOfFrame(std::string_view tag) const {
    for (auto it = frameReads_.rbegin(); it != frameReads_.rend(); ++it)
        if (it->first == tag) return it->second;
    return std::nullopt;
}

namespace {

StreamFrame idleFrame(int64_t w, int64_t h) {
    return {
        json::array({infoJSON(static_cast<int64_t>(platform::FrameStatus::Idle), nullptr, w, h)}),
        std::nullopt};
}

std::optional<platform::AXRect> displayArea(World& w, uint32_t display) {
    for (const auto& [id, bounds] : w.displays().activeDisplays())
        if (id == display) return bounds;
    return std::nullopt;
}

}  // namespace

FramePoll CaptureWorld::beginFrames(World& w, int64_t id) {
    FramePoll poll;
    poll.stream = id;
    poll.at = w.now();
    auto it = streams_.find(id);
    if (it == streams_.end() || !it->second.running) return poll;
    Stream& s = it->second;
    poll.token = s.token;
    // A stream whose display was unplugged stops by itself, as the framework's do; one whose
    // display sleeps or mirrors another just shows nothing.
    if (s.stopped.is_null() && !w.displays().isOnline(s.display))
        s.stopped = errorObject(
            {{"code", CAPTURE_ERROR_NO_CAPTURE_SOURCE}, {"message", "the display is gone"}});
    if (!s.stopped.is_null()) {
        s.running = false;
        poll.answer.rest["stopped"] = s.stopped;
        return poll;
    }
    std::vector<StreamFrame>& out = poll.answer.frames;
    while (!s.pushed.empty()) {
        const json push = std::move(s.pushed.front());
        s.pushed.pop_front();
        if (proto::field(push, "attachments") == false) {
            out.emplace_back();
            continue;
        }
        const json& status = proto::field(push, "status");
        json info = {
            {"dict",
             {{std::string(platform::FRAME_INFO_STATUS), status.is_null() ? json(0) : status}}}};
        if (push.contains("dirty"))
            info["dict"][std::string(platform::FRAME_INFO_DIRTY_RECTS)] = push["dirty"];
        if (push.contains("content"))
            info["dict"][std::string(platform::FRAME_INFO_CONTENT_RECT)] = push["content"];
        if (push.contains("scale"))
            info["dict"][std::string(platform::FRAME_INFO_SCALE_FACTOR)] = push["scale"];
        StreamFrame frame{json::array({info}), std::nullopt};
        const json& image = proto::field(push, "image");
        if (image != false) {
            auto area = displayArea(w, s.display);
            auto pixels =
                area ? w.displayPixels(*area, s.excluded, s.width, s.height) : std::nullopt;
            if (pixels) {
                paint(*pixels, proto::field(image, "paint"));
                std::string tag = tagFrame(id, s, std::move(pixels->reads), w.now());
                frame.image = shapedImage(std::move(*pixels),
                                          image.is_object() ? image : json::object(), tag);
            }
        }
        out.push_back(std::move(frame));
    }
    if (!out.empty()) return poll;

    // A frame of what the display shows now. None sooner than the configuration allows; the
    // next poll may have one.
    if (s.minimumInterval > 0 && s.lastFrameAt && w.now() < *s.lastFrameAt + s.minimumInterval)
        return poll;
    auto area = displayArea(w, s.display);
    if (!area) return poll;  // the display went away: nothing more to show
    auto scene =
        std::make_shared<const FrameScene>(w.frameScene(*area, s.excluded, s.width, s.height));
    // The same windows over the same area compose to the same pixels: idle, without composing.
    if (s.last && s.lastScene && scene->sameAs(*s.lastScene)) {
        out.push_back(idleFrame(s.width, s.height));
        return poll;
    }
    poll.scene = std::move(scene);
    poll.last = s.last;
    return poll;
}

void CaptureWorld::compose(FramePoll& poll) {
    if (!poll.scene) return;
    auto pixels = composeFrame(*poll.scene);
    if (!pixels) return;
    poll.pixels = std::make_shared<FramePixels>(std::move(*pixels));
    poll.changed = poll.last
                       ? changedArea(*poll.last, *poll.pixels)
                       : std::array<int64_t, 4>{0, 0, poll.pixels->width, poll.pixels->height};
}

void CaptureWorld::finishFrames(FramePoll& poll) {
    if (!poll.pixels) return;
    auto it = streams_.find(poll.stream);
    if (it == streams_.end() || it->second.token != poll.token) return;  // gone meanwhile
    Stream& s = it->second;
    // Another poll of the stream went first: what changed is against what it showed (a stream
    // that showed something never goes back to showing nothing).
    if (s.last && s.last != poll.last) poll.changed = changedArea(*s.last, *poll.pixels);
    s.lastScene = poll.scene;
    if (!poll.changed) {
        poll.answer.frames.push_back(idleFrame(s.width, s.height));
        return;
    }
    const auto& c = *poll.changed;
    json dirty = json::array({{{"rect", {c[0], c[1], c[2], c[3]}}}});
    std::string tag = tagFrame(poll.stream, s, std::move(poll.pixels->reads), poll.at);
    s.last = poll.pixels;
    poll.answer.frames.push_back(
        {json::array({infoJSON(static_cast<int64_t>(platform::FrameStatus::Complete), &dirty,
                               s.width, s.height)}),
         shapedImage(s.last, json::object(), std::move(tag))});
}

json FramesAnswer::toJSON() const {
    json out = rest;
    json frames = json::array();
    for (const StreamFrame& f : this->frames) {
        json frame = json::object();
        if (f.attachments) frame["attachments"] = *f.attachments;
        if (f.image) frame["image"] = imageJSON(*f.image);
        frames.push_back(std::move(frame));
    }
    out["frames"] = std::move(frames);
    return out;
}

std::string FramesAnswer::toCompact() const {
    size_t pixels = 0;
    for (const StreamFrame& f : frames)
        if (f.image && f.image->bytes) pixels += f.image->bytes->size();
    wire::Writer w(false);
    w.reserve(pixels + 256);
    w.varint(frames.size());
    for (const StreamFrame& f : frames) {
        // The attachments as the client would decode their JSON form: an array, or none.
        std::optional<AXValue> attachments;
        if (f.attachments)
            if (auto v = proto::decodeValue(*f.attachments); v && v->array())
                attachments = std::move(*v);
        w.u8(static_cast<uint8_t>((attachments ? wire::FRAME_HAS_ATTACHMENTS : 0) |
                                  (f.image ? wire::FRAME_HAS_IMAGE : 0)));
        if (attachments) w.value(*attachments);
        if (!f.image) continue;
        const FrameImage& i = *f.image;
        w.varint(i.format);
        w.u8(i.planar ? 1 : 0);
        w.varint(static_cast<uint64_t>(i.width));
        w.varint(static_cast<uint64_t>(i.height));
        w.varint(static_cast<uint64_t>(i.stride));
        w.svarint(i.lock);
        w.bytes(i.tag);
        w.bytes(i.bytes ? std::string_view(*i.bytes) : std::string_view());
    }
    w.bytes(rest.empty() ? std::string() : proto::dumpLine(rest));
    return w.take();
}

json CaptureWorld::screenshot(World& w, const json& r, pid_t peer) {
    const json& config = proto::field(r, "config");
    const auto display = proto::intField(r, "display").value_or(0);
    std::set<pid_t> excluded;
    json excludedPids = json::array();
    if (const json& pids = proto::field(r, "excluded"); pids.is_array())
        for (const json& p : pids)
            if (p.is_number_integer()) {
                excluded.insert(p.get<pid_t>());
                excludedPids.push_back(p);
            }
    w.record(peer, {{"kind", "capture.screenshot"},
                    {"display", display},
                    {"excludedPids", excludedPids},
                    {"config", config}});
    json answer = screenshot_.answer();
    if (screenshot_.kind != CaptureOutcome::Kind::Completes) return answer;
    if (!w.permissions().screen.state)
        return {
            {"error", errorObject({{"code", CAPTURE_ERROR_USER_DECLINED},
                                   {"message", "The user declined TCCs for display capture"}})}};
    std::optional<platform::AXRect> area;
    for (const auto& [id, bounds] : w.displays().activeDisplays())
        if (id == display) area = bounds;
    const int64_t width = proto::intField(config, "width").value_or(0);
    const int64_t height = proto::intField(config, "height").value_or(0);
    auto pixels = area ? w.displayPixels(*area, excluded, width, height) : std::nullopt;
    if (!pixels)
        return {{"error", errorObject({{"code", CAPTURE_ERROR_NO_CAPTURE_SOURCE},
                                       {"message", "no display to capture"}})}};
    answer["image"] = imageJSON(shapedImage(std::move(*pixels), json::object()));
    return answer;
}

json CaptureWorld::displayImage(World& w, const json& r, pid_t peer) {
    const auto id = proto::intField(r, "id").value_or(0);
    w.record(peer, {{"kind", "capture.displayImage"}, {"display", id}});
    if (id < 0 || id > UINT32_MAX || !w.permissions().screen.state ||
        noDisplayImage_.count(static_cast<uint32_t>(id)))
        return json::object();
    std::optional<platform::AXRect> area;
    for (const auto& [d, bounds] : w.displays().activeDisplays())
        if (d == id) area = bounds;
    auto size = w.displays().modePixelSize(static_cast<uint32_t>(id));
    if (!area || !size) return json::object();
    auto pixels = w.displayPixels(*area, {}, std::max<int64_t>(1, std::llround(size->width)),
                                  std::max<int64_t>(1, std::llround(size->height)));
    if (!pixels) return json::object();
    return {{"image", imageJSON(shapedImage(std::move(*pixels), json::object()))}};
}

json CaptureWorld::control(World&, const json& r) {
    const json& push = proto::field(r, "push");
    const json& stopWith = proto::field(r, "stopWithError");
    for (auto& [id, s] : streams_) {
        if (!s.running) continue;
        if (push.is_object()) s.pushed.push_back(push);
        if (!stopWith.is_null()) s.stopped = errorObject(stopWith);
    }
    for (const char* key : {"content", "output", "start", "stop", "screenshot"}) {
        const json& v = proto::field(r, key);
        if (v.is_null()) continue;
        auto parsed = CaptureOutcome::parse(v, key);
        if (!parsed) return {{"ok", false}, {"error", parsed.error().message}};
        (std::string_view(key) == "content"      ? content_
         : std::string_view(key) == "output"     ? output_
         : std::string_view(key) == "start"      ? start_
         : std::string_view(key) == "screenshot" ? screenshot_
                                                 : stop_) = *parsed;
    }
    return {{"ok", true}};
}

FramesAnswer Simulator::captureFrames(int64_t stream) {
    FramePoll poll = withWorld([&](World& w) {
        FramePoll p = w.capture().beginFrames(w, stream);
        // The system's audio rides along the streams that asked for it (audio_output.cpp); what
        // was captured before a stop with an error still arrives.
        AudioOutputWorld& audio = devicesOf(this).audio;
        if (audio.carriesAudio(stream)) {
            p.answer.rest["audio"] = audio.buffers(stream, w.now());
            if (p.answer.rest.contains("stopped")) audio.streamStopped(stream);
        }
        return p;
    });
    if (!poll.scene) return std::move(poll.answer);
    // Composing a large display takes long enough to hold up every other caller.
    CaptureWorld::compose(poll);
    if (poll.pixels) withWorld([&](World& w) { w.capture().finishFrames(poll); });
    return std::move(poll.answer);
}

json Simulator::captureOp(const json& r, const Peer& peer) {
    const std::string op = proto::stringField(r, "op");
    if (op == proto::OP_CAP_FRAMES)
        return captureFrames(proto::intField(r, "stream").value_or(0)).toJSON();
    return withWorld([&](World& w) {
        json answer =
            w.capture().answer(w, op, r, peer.pid).value_or(json{{"error", "unknown-op"}});
        // The system's audio rides along the streams that asked for it (audio_output.cpp).
        AudioOutputWorld& audio = devicesOf(this).audio;
        const int64_t id =
            proto::intField(op == proto::OP_CAP_START ? answer : r, "stream").value_or(0);
        if (op == proto::OP_CAP_START && answer.contains("stream")) {
            std::set<pid_t> excluded;
            if (const json& pids = proto::field(r, "excluded"); pids.is_array())
                for (const json& p : pids)
                    if (p.is_number_integer()) excluded.insert(p.get<pid_t>());
            audio.streamStarted(id, proto::field(r, "config"), excluded, peer.pid, w.now());
        } else if (op == proto::OP_CAP_STOP) {
            // A stream hands over what it captured up to the stop, not only what a poll fetched.
            if (audio.carriesAudio(id) && !answer.contains("error") && !answer.contains("pending"))
                answer["audio"] = audio.buffers(id, w.now(), AudioOutputWorld::Tail::UpToNow);
            audio.streamStopped(id);
        } else if (op == proto::OP_WORLD_CAPTURE && proto::field(r, "pushAudio").is_object()) {
            audio.push(r["pushAudio"]);
        }
        return answer;
    });
}

}  // namespace trel::sim
