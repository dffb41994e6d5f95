// Screen capture streams (sim/README.md, "Screen capture streams").

#include "sim/world/capture/capture_streams.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "platform/screen_capture.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/audio/device_domains.h"
#include "sim/world/simulator.h"
#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

namespace proto = platform::sim;
using nlohmann::json;

namespace {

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

// The wire form of a frame's image buffer.
json imageJSON(const FramePixels& p, const json& shape, const std::string& tag = {}) {
    const auto format =
        pixelFormat(proto::field(shape, "format")).value_or(platform::PIXEL_FORMAT_BGRA);
    const int64_t rowBytes = p.width * 4;
    const int64_t stride =
        std::max<int64_t>(0, proto::intField(shape, "stride").value_or(rowBytes));
    std::string bytes;
    bytes.reserve(static_cast<size_t>(stride * p.height));
    for (int64_t y = 0; y < p.height; ++y) {
        std::string row = p.bgra.substr(static_cast<size_t>(y * rowBytes),
                                        static_cast<size_t>(std::min(stride, rowBytes)));
        row.resize(static_cast<size_t>(stride), '\0');
        bytes += row;
    }
    const int64_t shortBy = std::max<int64_t>(0, proto::intField(shape, "shortBy").value_or(0));
    bytes.resize(bytes.size() - static_cast<size_t>(std::min<int64_t>(shortBy, bytes.size())));
    json out = {{"format", format},
                {"planar", proto::boolField(shape, "planar", false)},
                {"w", p.width},
                {"h", p.height},
                {"stride", stride},
                {"lock", proto::boolField(shape, "lockFails", false) ? platform::CV_RETURN_ERROR
                                                                     : platform::CV_RETURN_SUCCESS},
                {"bgra", proto::base64Encode(bytes)}};
    if (!tag.empty()) out["tag"] = tag;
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
    if (op == proto::OP_CAP_FRAMES) return frames(w, r);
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

json CaptureWorld::composedFrame(World& w, int64_t id, Stream& s) {
    // No frame sooner than the configuration allows; the next poll may have one.
    if (s.minimumInterval > 0 && s.lastFrameAt && w.now() < *s.lastFrameAt + s.minimumInterval)
        return nullptr;
    std::optional<platform::AXRect> area;
    for (const auto& [id, bounds] : w.displays().activeDisplays())
        if (id == s.display) area = bounds;
    if (!area) return nullptr;  // the display went away: nothing more to show
    auto pixels = w.displayPixels(*area, s.excluded, s.width, s.height);
    if (!pixels) return nullptr;
    std::optional<std::array<int64_t, 4>> changed =
        s.last ? changedArea(*s.last, *pixels) : std::array<int64_t, 4>{0, 0, s.width, s.height};
    if (!changed)
        return {
            {"attachments", json::array({infoJSON(static_cast<int64_t>(platform::FrameStatus::Idle),
                                                  nullptr, s.width, s.height)})}};
    json dirty =
        json::array({{{"rect", {(*changed)[0], (*changed)[1], (*changed)[2], (*changed)[3]}}}});
    json frame = {
        {"attachments", json::array({infoJSON(static_cast<int64_t>(platform::FrameStatus::Complete),
                                              &dirty, s.width, s.height)})},
        {"image",
         imageJSON(*pixels, json::object(), tagFrame(id, s, std::move(pixels->reads), w.now()))}};
    s.last = std::move(*pixels);
    return frame;
}

json CaptureWorld::frames(World& w, const json& r) {
    const int64_t id = proto::intField(r, "stream").value_or(0);
    Stream* s = stream(r);
    if (!s || !s->running) return {{"frames", json::array()}};
    // A stream whose display was unplugged stops by itself, as the framework's do; one whose
    // display sleeps or mirrors another just shows nothing.
    if (s->stopped.is_null() && !w.displays().isOnline(s->display))
        s->stopped = errorObject(
            {{"code", CAPTURE_ERROR_NO_CAPTURE_SOURCE}, {"message", "the display is gone"}});
    if (!s->stopped.is_null()) {
        s->running = false;
        return {{"frames", json::array()}, {"stopped", s->stopped}};
    }
    json out = json::array();
    while (!s->pushed.empty()) {
        const json push = std::move(s->pushed.front());
        s->pushed.pop_front();
        if (proto::field(push, "attachments") == false) {
            out.push_back(json::object());
        } else {
            const json& status = proto::field(push, "status");
            json info = {{"dict",
                          {{std::string(platform::FRAME_INFO_STATUS),
                            status.is_null() ? json(0) : status}}}};
            if (push.contains("dirty"))
                info["dict"][std::string(platform::FRAME_INFO_DIRTY_RECTS)] = push["dirty"];
            if (push.contains("content"))
                info["dict"][std::string(platform::FRAME_INFO_CONTENT_RECT)] = push["content"];
            if (push.contains("scale"))
                info["dict"][std::string(platform::FRAME_INFO_SCALE_FACTOR)] = push["scale"];
            json frame = {{"attachments", json::array({info})}};
            const json& image = proto::field(push, "image");
            if (image != false) {
                std::optional<platform::AXRect> area;
                for (const auto& [id, bounds] : w.displays().activeDisplays())
                    if (id == s->display) area = bounds;
                auto pixels =
                    area ? w.displayPixels(*area, s->excluded, s->width, s->height) : std::nullopt;
                if (pixels) {
                    paint(*pixels, proto::field(image, "paint"));
                    frame["image"] = imageJSON(*pixels, image.is_object() ? image : json::object(),
                                               tagFrame(id, *s, std::move(pixels->reads), w.now()));
                }
            }
            out.push_back(std::move(frame));
        }
    }
    if (out.empty()) {
        json composed = composedFrame(w, id, *s);
        if (!composed.is_null()) out.push_back(std::move(composed));
    }
    return {{"frames", out}};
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
    answer["image"] = imageJSON(*pixels, json::object());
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
    return {{"image", imageJSON(*pixels, json::object())}};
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

json Simulator::captureOp(const json& r, const Peer& peer) {
    const std::string op = proto::stringField(r, "op");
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
        } else if (op == proto::OP_CAP_FRAMES && audio.carriesAudio(id)) {
            // What was captured before a stop with an error still arrives.
            answer["audio"] = audio.buffers(id, w.now());
            if (answer.contains("stopped")) audio.streamStopped(id);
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
