// The simulator's answers for events posted into the event stream, window images and the world's
// text recognizer.

#include <algorithm>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/events/event_fields.h"
#include "sim/world/events/posted_events.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

// Event types that move the pointer, with the platform's values.
constexpr int64_t EVENT_TYPES_MOVING_POINTER[] = {5, 6, 7, 27};

bool movesPointer(int64_t type) {
    for (int64_t t : EVENT_TYPES_MOVING_POINTER)
        if (t == type) return true;
    return false;
}

// Taps whose events reach applications: the HID system and the session.
constexpr int64_t TAP_HID = 0;
constexpr int64_t TAP_SESSION = 1;
constexpr int64_t EVENT_KEY_DOWN = 10;

// An event entering the stream reaches an application as the window server routes it: a mouse
// button or wheel event to the application under the pointer, a key-down to the front one.
void routePostedEvent(World& w, const json& event, int64_t type, pid_t caller) {
    if (type == EVENT_KEY_DOWN) {
        App* front = w.runningApp(w.front());
        if (!front) return;
        keyDownPosted(w, *front,
                      static_cast<uint16_t>(proto::intField(event, "keyCode").value_or(0)),
                      static_cast<uint64_t>(proto::intField(event, "flags").value_or(0)),
                      proto::stringField(event, "unicode"), caller);
        return;
    }
    if (postedEventKinds(event).empty()) return;
    const json& location = proto::field(event, "location");
    if (!location.is_array() || location.size() != 2 || !location[0].is_number() ||
        !location[1].is_number())
        return;
    if (auto pid = w.appAt(location[0].get<double>(), location[1].get<double>()))
        w.eventPosted(*pid, event);
}

}  // namespace

json Simulator::evPost(const json& r, const Peer& peer) {
    const json& event = proto::field(r, "event");
    return withWorld([&](World& w) {
        json entry = {{"kind", "post-event"}, {"tap", proto::intField(r, "tap").value_or(0)}};
        if (!event.is_null()) entry["event"] = event;
        w.record(peer.pid, std::move(entry));
        if (!event.is_object()) return json::object();
        feedPostedEvent(w, event, proto::intField(r, "tap").value_or(0), peer.pid);
        auto type = proto::intField(event, "type");
        const int64_t tap = proto::intField(r, "tap").value_or(0);
        if (type && (tap == TAP_HID || tap == TAP_SESSION))
            routePostedEvent(w, event, *type, peer.pid);
        const json& location = proto::field(event, "location");
        if (!type || !movesPointer(*type) || !location.is_array() || location.size() != 2 ||
            !location[0].is_number() || !location[1].is_number())
            return json::object();
        w.userInput().pointer = {location[0].get<double>(), location[1].get<double>()};
        w.pointerMoved();
        return json::object();
    });
}

json Simulator::wsImage(const json& r, const Peer&) {
    auto window = proto::intField(r, "window");
    return withWorld([&](World& w) {
        // Only a single window's image is modelled: that window, or nothing.
        if (!window || *window <= 0 || *window > UINT32_MAX) return json::object();
        auto image = w.windowImage(static_cast<uint32_t>(*window));
        if (!image) return json::object();
        return json{{"v",
                     {{"w", image->pixelWidth},
                      {"h", image->pixelHeight},
                      {"png", proto::base64Encode(image->png)}}}};
    });
}

namespace {

// The engine reads no text smaller than the request's minimum height (a fraction of the image
// height); a line without a box stands for the whole image.
json tallEnough(const json& reads, double minimumHeight) {
    if (!(minimumHeight > 0) || !reads.is_array()) return reads;
    json out = json::array();
    for (const json& line : reads) {
        const json& box = line.is_object() && line.contains("box") ? line["box"] : json();
        const double height =
            box.is_array() && box.size() == 4 && box[3].is_number() ? box[3].get<double>() : 1.0;
        if (height >= minimumHeight) out.push_back(line);
    }
    return out;
}

}  // namespace

json Simulator::ocrRecognize(const json& r, const Peer& peer) {
    auto png = proto::base64Decode(proto::stringField(r, "png"));
    // A crop or scaled render names the image it was made from and the part of it it shows.
    std::optional<std::string> source;
    if (r.contains("source")) source = proto::base64Decode(proto::stringField(r, "source"));
    const json& part = proto::field(r, "sourceRect");
    const int level = static_cast<int>(proto::intField(r, "level").value_or(0));
    const double minimumTextHeight = proto::numberField(r, "minimumTextHeight").value_or(0);
    return withWorld([&](World& w) {
        // Journaled when asked, whatever it answers: a test can tell when each recognition ran.
        w.record(peer.pid, {{"kind", "recognize"}, {"level", level}});
        const RecognizerWorld& recognizer = w.recognizer();
        auto failed = [](const RecognizerFailure& f) {
            return json{{"error", f.message.empty() ? std::string("failed") : f.message},
                        {"domain", f.domain},
                        {"code", f.code}};
        };
        json answer;
        double delayMs = recognizer.delayMs();
        if (const auto& failure = recognizer.failure(level)) {
            answer = failed(*failure);
        } else {
            json reads = png ? w.readsOf(*png) : json();
            if (reads.is_null() && source && part.is_array() && part.size() == 4 &&
                std::all_of(part.begin(), part.end(), [](const json& n) { return n.is_number(); }))
                reads =
                    readsOfPart(w.readsOf(*source), part[0].get<double>(), part[1].get<double>(),
                                part[2].get<double>(), part[3].get<double>());
            const RecognizerDefault& undeclared = recognizer.undeclared(level);
            if (reads.is_null() && undeclared.delayMs) delayMs = *undeclared.delayMs;
            if (reads.is_null() && undeclared.fail)
                answer = failed(*undeclared.fail);
            else if (reads.is_null())
                answer = {{"engine", "real"}};
            else if (reads.is_object())
                answer = {{"error", reads["error"]}};
            else
                answer = {{"v", tallEnough(reads, minimumTextHeight)}};
        }
        if (delayMs > 0) answer["delayMs"] = delayMs;
        return answer;
    });
}

json Simulator::ocrLanguages(const json& r, const Peer&) {
    const bool preferred = proto::stringField(r, "op") == proto::OP_SYS_PREFERRED_LANGUAGES;
    const int level = static_cast<int>(proto::intField(r, "level").value_or(0));
    return withWorld([&](World& w) {
        if (preferred) return json{{"v", w.recognizer().preferredLanguages()}};
        return w.recognizer().languagesAnswer(level);
    });
}

}  // namespace trel::sim
