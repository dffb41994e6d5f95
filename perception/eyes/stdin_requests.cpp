#include "perception/eyes/stdin_requests.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>

#include "ax/text.h"
#include "cli/lines.h"
#include "platform/clock.h"

namespace trel::perception {

using nlohmann::json;

EyesStdinRequests::EyesStdinRequests()
    : serial_(platform::makeSerialQueue("trel-ax.eyes.stdin", platform::QoS::Utility)) {}

void EyesStdinRequests::deliver(const std::string& line) {
    if (handler_) return handler_(line);
    if (pending_.size() >= EYES_STDIN_PENDING_MAX) return;
    pending_.push_back(line);
}

void EyesStdinRequests::setHandler(Handler handler) {
    serial_->async([this, handler = std::move(handler)] {
        handler_ = handler;
        std::vector<std::string> taken;
        taken.swap(pending_);
        for (const auto& line : taken) handler_(line);
    });
}

void EyesStdinRequests::sync(const std::function<void()>& work) {
    serial_->sync(work);
}

void eyesStartStdinReader(EyesStdinRequests& requests, int fd, std::function<void()> atEnd) {
    // The reader blocks for the life of the process: a thread of its own, not one of the pool's.
    static auto* readers = new std::vector<std::shared_ptr<platform::Queue>>();
    static std::mutex readersLock;
    std::shared_ptr<platform::Queue> reader =
        platform::makeThreadQueue("trel-ax.eyes.stdin-reader");
    {
        std::lock_guard<std::mutex> lock(readersLock);
        readers->push_back(reader);
    }
    reader->async([&requests, fd, atEnd = std::move(atEnd)] {
        cli::BoundedLineReader reader(cli::INPUT_LINE_MAX);
        auto onLine = [&requests](std::string_view line, bool oversized) {
            if (oversized) return;
            std::string text(line);
            requests.sync([&requests, &text] { requests.deliver(text); });
        };
        cli::readLinesFrom(fd, reader, onLine);
        atEnd();
    });
}

namespace {

std::optional<std::string> stringAt(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool boolAt(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string cutId(const std::string& id) {
    return ax::firstCharacters(id, EYES_ID_MAX_CHARACTERS);
}

std::optional<EyesCrop> cropOf(const json& request) {
    auto it = request.find("crop");
    if (it == request.end() || !it->is_object()) return std::nullopt;
    double v[4];
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        auto k = it->find(keys[i]);
        if (k == it->end() || !k->is_number()) return std::nullopt;
        v[i] = k->get<double>();
        if (!std::isfinite(v[i])) return std::nullopt;
    }
    if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
    return EyesCrop{v[0], v[1], v[2], v[3]};
}

}  // namespace

void eyesHandleRequest(std::string_view line, const EyesRequestTargets& targets) {
    if (!cli::jsonNestingWithin(line)) return;
    // A line that is not UTF-8 fails to parse and is ignored whole: decoding it with replacement
    // characters would act on an id or crop nobody sent.
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return;
    auto kind = stringAt(request, "kind");
    if (!kind) return;
    if (*kind == "screenshot") {
        auto id = stringAt(request, "id");
        if (id && targets.screenshot) targets.screenshot(cutId(*id));
    } else if (*kind == "pixelrows") {
        std::optional<EyesCrop> crop = cropOf(request);
        auto id = stringAt(request, "id");
        if (id && targets.pixelRows) targets.pixelRows(cutId(*id), boolAt(request, "full"), crop);
    } else if (*kind == "pixelcancel") {
        auto id = stringAt(request, "id");
        if (targets.pixelCancel)
            targets.pixelCancel(id ? std::optional<std::string>(cutId(*id)) : std::nullopt);
    } else if (*kind == "refresh") {
        if (targets.refresh) targets.refresh(boolAt(request, "full"));
    }
}

EyesInputTap& eyesInputTap() {
    static EyesInputTap tap;
    return tap;
}

uint64_t eyesInputMask() {
    using platform::EventType;
    uint64_t mask = 0;
    for (EventType t :
         {EventType::KeyDown, EventType::FlagsChanged, EventType::LeftMouseDown,
          EventType::RightMouseDown, EventType::OtherMouseDown, EventType::ScrollWheel})
        if (static_cast<uint32_t>(t) < 64) mask |= platform::eventMaskBit(t);
    return mask;
}

void eyesInputCallback(platform::EventType type, const platform::Event& event) {
    using platform::EventType;
    EyesInputTap& state = eyesInputTap();
    if (type == EventType::TapDisabledByTimeout || type == EventType::TapDisabledByUserInput) {
        if (state.tap) state.tap->enable(true);
        return;
    }
    const char* word = "mouse";
    if (type == EventType::KeyDown || type == EventType::FlagsChanged) {
        word = "key";
    } else if (type == EventType::ScrollWheel) {
        const double now = platform::clock().now();
        if (now - state.lastScrollAt < EYES_SCROLL_EVERY) return;
        state.lastScrollAt = now;
        word = "scroll";
    }
    if (!state.emitter) return;
    auto field = [&event](uint32_t n) -> int64_t {
        auto it = event.fields.find(n);
        return it == event.fields.end() ? 0 : it->second;
    };
    state.emitter->emit("input", {{"input", word},
                                  {"eventType", static_cast<uint32_t>(type)},
                                  {"sourcePid", field(EVENT_FIELD_SOURCE_UNIX_PROCESS_ID)},
                                  {"sourceState", field(EVENT_FIELD_SOURCE_STATE_ID)}});
}

}  // namespace trel::perception
