#include "perception/watch/watch.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "cli/args.h"
#include "cli/output.h"
#include "cli/watchdog.h"
#include "perception/eyes/command.h"
#include "perception/eyes/frame_sink.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::perception {

using nlohmann::json;
using platform::AXRect;
using platform::AXValue;

namespace {

// Rectangles past this magnitude are no screen area; like a non-finite one they are skipped.
constexpr double RECT_NUMBER_LIMIT = 2147483648.0;
constexpr size_t STDIN_CHUNK = 4096;
// What is read of a stdin that already holds data before its end counts as "not ended yet".
constexpr int STDIN_AT_START_CHUNKS = 64;
constexpr double GATE_FALLBACK_S = 1.0;

std::vector<std::shared_ptr<platform::SignalSource>> watchSignalSources;

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

int64_t roundHalfAway(double v) {
    return static_cast<int64_t>(std::round(v));
}

int64_t wallMs() {
    return static_cast<int64_t>(std::trunc(platform::clock().wallNow() * 1000));
}

bool usable(double v) {
    return std::isfinite(v) && std::fabs(v) < RECT_NUMBER_LIMIT;
}

// A boxed rectangle, or one in its dictionary form; nothing for anything else or an unusable one.
std::optional<AXRect> rectOf(const AXValue& v) {
    std::optional<AXRect> r;
    if (const AXRect* boxed = v.rect())
        r = *boxed;
    else if (v.dictionary())
        r = platform::rectFromDictionaryRepresentation(v);
    if (!r || !usable(r->origin.x) || !usable(r->origin.y) || !usable(r->size.width) ||
        !usable(r->size.height))
        return std::nullopt;
    return r;
}

// A number attachment; a Boolean is none, though the platform's number type would read it so.
std::optional<double> numberOf(const AXValue& v) {
    if (v.boolean()) return std::nullopt;
    return v.number();
}

std::string statusWord(const AXValue* v) {
    if (v == nullptr) return "unknown";
    auto n = numberOf(*v);
    if (!n || !std::isfinite(*n) || *n != std::trunc(*n)) return "unknown";
    return eyesFrameStatusWord(*n >= 0 && *n <= 5 ? static_cast<int64_t>(*n) : -1);
}

[[noreturn]] void refuse(const std::string& word, const std::optional<std::string>& detail) {
    json line = {{"error", word}, {"ready", false}};
    if (detail) line["detail"] = *detail;
    cli::printJSONFlush(line);
    ::_exit(WATCH_EXIT_REFUSED);
}

// Whether stdin has ended already (an empty file, a closed pipe), seen on this thread without
// waiting: such a start is decided before any stream exists, however busy the machine.
bool stdinAlreadyEnded() {
    char chunk[STDIN_CHUNK];
    for (int i = 0; i < STDIN_AT_START_CHUNKS;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        ++i;
    }
    return false;
}

// Reads stdin only to notice its end; what arrives is dropped chunk by chunk.
void startStdinReader(std::shared_ptr<cli::HelperExitGate> gate) {
    static auto* reader =
        new std::shared_ptr<platform::Queue>(platform::makeThreadQueue("trel-ax.watch.stdin"));
    (*reader)->async([gate] {
        char chunk[STDIN_CHUNK];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        gate->stop(0);
    });
}

}  // namespace

int64_t watchClampFps(int64_t fps) {
    if (fps < 5) return 4;
    if (fps >= 10) return 10;
    return fps;
}

WatchFlags watchParseFlags(const std::vector<std::string>& args) {
    WatchFlags out;
    for (const std::string& a : args) {
        if (startsWith(a, "--display=")) {
            if (auto id = cli::parseUInt32(std::string_view(a).substr(10))) out.display = *id;
        } else if (startsWith(a, "--fps=")) {
            if (auto fps = cli::parseInteger(std::string_view(a).substr(6)))
                out.fps = watchClampFps(*fps);
        }
    }
    return out;
}

int64_t watchOutputHeight(double width, double height) {
    if (!(width > 0)) return 1;
    const double h = std::round(height / width * WATCH_OUTPUT_WIDTH);
    if (!(h >= 1)) return 1;
    return static_cast<int64_t>(h);
}

ScreenWatchSink::ScreenWatchSink(const AXRect& b, const platform::AXSize& o)
    : bounds(b), output(o) {
    print = [](const json& line) { cli::printJSONFlush(line); };
    exit = [](int32_t code) {
        cli::flushOutput();
        ::_exit(code);
    };
}

json ScreenWatchSink::boundsPoints() const {
    return json::array({roundHalfAway(bounds.origin.x), roundHalfAway(bounds.origin.y),
                        roundHalfAway(bounds.size.width), roundHalfAway(bounds.size.height)});
}

json ScreenWatchSink::toPoints(const AXRect& given, double scale) const {
    AXRect r = given;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    const double sx = bounds.size.width / std::max(output.width, 1.0) * scale;
    const double sy = bounds.size.height / std::max(output.height, 1.0) * scale;
    return json::array({roundHalfAway(r.origin.x * sx + bounds.origin.x),
                        roundHalfAway(r.origin.y * sy + bounds.origin.y),
                        roundHalfAway(sx * r.size.width), roundHalfAway(sy * r.size.height)});
}

void ScreenWatchSink::printReady(uint32_t display, int64_t fps) {
    print({{"ready", true},
           {"display", display},
           {"bounds", boundsPoints()},
           {"fps", fps},
           {"output", json::array({roundHalfAway(output.width), roundHalfAway(output.height)})},
           {"t", wallMs()}});
    readyPrinted_ = true;
}

void ScreenWatchSink::didOutputSampleBuffer(const platform::SampleBuffer& sample,
                                            platform::StreamOutputType type) {
    if (type != platform::StreamOutputType::Screen || !readyPrinted_) return;
    if (!sample.attachments || sample.attachments->empty()) return;
    const platform::AXDictionary* info = sample.attachments->front().dictionary();
    if (info == nullptr) return;
    auto at = [info](std::string_view key) -> const AXValue* {
        auto it = info->find(key);
        return it == info->end() ? nullptr : &it->second;
    };
    const std::string word = statusWord(at(platform::FRAME_INFO_STATUS));
    if (word != "complete") {
        // Thinned by the monotonic clock, so a change of the wall clock neither floods nor
        // silences the lines.
        const double now = platform::clock().now();
        if (now - lastHeartbeatAt_ < heartbeatInterval) return;
        lastHeartbeatAt_ = now;
    }
    double scale = 1.0;
    if (const AXValue* s = at(platform::FRAME_INFO_SCALE_FACTOR))
        if (auto n = numberOf(*s); n && std::isfinite(*n)) scale = *n;
    json dirty = json::array();
    if (const AXValue* d = at(platform::FRAME_INFO_DIRTY_RECTS))
        if (const platform::AXArray* list = d->array())
            for (const AXValue& v : *list)
                if (auto r = rectOf(v)) dirty.push_back(toPoints(*r, 1));
    json content = boundsPoints();
    if (const AXValue* c = at(platform::FRAME_INFO_CONTENT_RECT))
        if (auto r = rectOf(*c)) content = toPoints(*r, scale > 0 ? scale : 1);
    print({{"t", wallMs()}, {"status", word}, {"dirty", std::move(dirty)}, {"content", content}});
}

void ScreenWatchSink::didStopWithError(const platform::CaptureError& error) {
    print({{"error", "stream-stopped"}, {"detail", error.message}, {"ready", false}});
    exit(WATCH_EXIT_STREAM_STOPPED);
}

void runWatch(const std::vector<std::string>& args) {
    cli::installParentDeathWatchdog();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto gate = cli::HelperExitGate::create(GATE_FALLBACK_S);
    // A stop pending from the start ends the command, once its refusal checks are done, without
    // a ready line.
    if (stdinAlreadyEnded())
        gate->stop(0);
    else
        startStdinReader(gate);
    gate->installSignalSources(watchSignalSources);

    const platform::OSVersion v = platform::systemSettings().operatingSystemVersion();
    if (v.major < EYES_MIN_MACOS_MAJOR ||
        (v.major == EYES_MIN_MACOS_MAJOR && v.minor < EYES_MIN_MACOS_MINOR))
        refuse("macos-too-old", std::nullopt);
    if (!platform::permissions().preflightScreenCaptureAccess())
        refuse("screen-recording-denied", std::nullopt);

    const WatchFlags flags = watchParseFlags(args);
    const uint32_t display = flags.display ? *flags.display : frontWindowDisplayID();
    const AXRect bounds = platform::displays().displayBounds(display);
    bool online = false;
    for (uint32_t id : windows::onlineDisplayIDs()) online = online || id == display;
    if (!(bounds.size.width >= 1) || !(bounds.size.height >= 1) || !online)
        refuse("unknown-display", std::to_string(display));
    const int64_t outputHeight = watchOutputHeight(bounds.size.width, bounds.size.height);

    // The stream, once it exists; read by the graceful stop.
    struct StreamCell {
        std::mutex lock;
        std::shared_ptr<platform::CaptureStream> stream;
    };
    auto cell = std::make_shared<StreamCell>();
    new std::shared_ptr<StreamCell>(cell);
    gate->setGraceful([cell](int32_t code) {
        std::shared_ptr<platform::CaptureStream> stream;
        {
            std::lock_guard<std::mutex> lock(cell->lock);
            stream = cell->stream;
        }
        if (!stream) {
            cli::flushOutput();
            ::_exit(code);
        }
        stream->stopCapture([code](std::optional<platform::CaptureError>) {
            cli::flushOutput();
            ::_exit(code);
        });
    });

    auto sink = std::make_shared<ScreenWatchSink>(
        bounds, platform::AXSize{static_cast<double>(WATCH_OUTPUT_WIDTH),
                                 static_cast<double>(outputHeight)});
    new std::shared_ptr<ScreenWatchSink>(sink);
    std::shared_ptr<platform::Queue> frames =
        platform::makeSerialQueue("trel-ax.watch.frames", platform::QoS::Utility);
    new std::shared_ptr<platform::Queue>(frames);
    const int64_t fps = flags.fps;
    const std::set<pid_t> excluded = eyesExcludedPids(args, ::getppid());

    platform::screenCapture().getShareableContent(
        false, false,
        [=](std::optional<platform::ShareableContent> content,
            std::optional<platform::CaptureError> error) {
            if (error) refuse("stream-start-failed", error->message);
            const platform::ShareableDisplay* found = nullptr;
            if (content)
                for (const auto& d : content->displays)
                    if (d.displayID == display) found = &d;
            if (!found) refuse("unknown-display", std::to_string(display) + " not shareable");
            platform::ContentFilter filter;
            filter.display = *found;
            for (const auto& app : content->applications)
                if (excluded.count(app.processID)) filter.excludingApplications.push_back(app);
            platform::StreamConfiguration config;
            config.width = WATCH_OUTPUT_WIDTH;
            config.height = outputHeight;
            config.minimumFrameIntervalValue = 1;
            config.minimumFrameIntervalTimescale = static_cast<int32_t>(fps);
            config.queueDepth = 3;
            config.showsCursor = false;
            config.pixelFormat = platform::PIXEL_FORMAT_BGRA;
            auto stream = platform::screenCapture().makeStream(filter, config, sink);
            if (!stream) refuse("stream-start-failed", "no stream");
            if (auto e = stream->addStreamOutput(sink, platform::StreamOutputType::Screen, frames))
                refuse("stream-start-failed", e->message);
            {
                std::lock_guard<std::mutex> lock(cell->lock);
                cell->stream = stream;
            }
            stream->startCapture([=](std::optional<platform::CaptureError> started) {
                if (started) refuse("stream-start-failed", started->message);
                frames->async([=] { sink->printReady(display, fps); });
            });
        });
    platform::RunLoop::main().run();
    cli::flushOutput();
    ::_exit(0);
}

}  // namespace trel::perception
