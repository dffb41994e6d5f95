#include "perception/eyes/command.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <unordered_set>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "cli/args.h"
#include "cli/output.h"
#include "cli/watchdog.h"
#include "dump/priming/priming.h"
#include "dump/walker/geometry.h"
#include "perception/eyes/ax_feed.h"
#include "perception/eyes/emitter.h"
#include "perception/eyes/frame_sink.h"
#include "perception/eyes/stdin_requests.h"
#include "perception/eyes/stream_controller.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::perception {

using nlohmann::json;

namespace {

constexpr double HEARTBEAT_SECONDS = 0.25;
constexpr float EYES_AX_TIMEOUT_S = 0.5f;
constexpr float FRONT_WINDOW_AX_TIMEOUT_S = 1.0f;

std::vector<std::shared_ptr<platform::SignalSource>> eyesSignalSources;
std::shared_ptr<platform::TimerSource> eyesHeartbeat;

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> refusalAtStartUp() {
    const platform::OSVersion v = platform::systemSettings().operatingSystemVersion();
    if (v.major < EYES_MIN_MACOS_MAJOR ||
        (v.major == EYES_MIN_MACOS_MAJOR && v.minor < EYES_MIN_MACOS_MINOR))
        return "macos-too-old";
    if (!platform::permissions().preflightScreenCaptureAccess()) return "screen-recording-denied";
    if (!platform::ax().isProcessTrusted()) return "accessibility-denied";
    return std::nullopt;
}

EyesRequestTargets requestTargets(EyesFrameSink& sink, EyesAXFeed& feed) {
    EyesRequestTargets t;
    t.screenshot = [&sink](const std::string& id) { sink.screenshot(id); };
    t.pixelRows = [&sink](const std::string& id, bool full, const std::optional<EyesCrop>& crop) {
        std::optional<Rect> rect;
        if (crop) rect = Rect{{crop->x, crop->y}, {crop->w, crop->h}};
        sink.pixelRows(id, full, rect);
    };
    t.pixelCancel = [&sink](const std::optional<std::string>& id) { sink.cancelPixelRows(id); };
    t.refresh = [&feed](bool full) { feed.requestRefresh(full); };
    return t;
}

}  // namespace

std::set<pid_t> eyesExcludedPids(const std::vector<std::string>& args, pid_t parent) {
    std::set<pid_t> out;
    constexpr std::string_view FLAG = "--exclude-pid=";
    for (const std::string& a : args) {
        if (!startsWith(a, FLAG)) continue;
        std::string rest = a.substr(FLAG.size());
        size_t start = 0;
        while (start <= rest.size()) {
            size_t comma = rest.find(',', start);
            if (comma == std::string::npos) comma = rest.size();
            std::string piece = rest.substr(start, comma - start);
            if (auto pid = cli::parseInt32(piece); pid && *pid >= 2) out.insert(*pid);
            start = comma + 1;
        }
    }
    if (parent >= 2) out.insert(parent);
    return out;
}

std::optional<uint32_t> eyesChosenDisplay(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (startsWith(a, "--display=")) return cli::parseUInt32(a.substr(10));
    return std::nullopt;
}

uint32_t frontWindowDisplayID() {
    const uint32_t main = windows::mainDisplayID();
    if (!platform::ax().isProcessTrusted()) return main;
    auto front = platform::workspace().frontmostApplication();
    if (!front) return main;
    (void)ax::setMessagingTimeout(platform::AXElement::systemWide(), FRONT_WINDOW_AX_TIMEOUT_S);
    const platform::AXElement app = platform::AXElement::application(front->pid);
    std::optional<platform::AXElement> window;
    for (const char* attribute : {"AXFocusedWindow", "AXMainWindow"}) {
        platform::AXValue v = ax::copyAttr(app, attribute);
        if (const platform::AXElement* e = v.element()) {
            window = *e;
            break;
        }
    }
    if (!window) {
        platform::AXValue v = ax::copyAttr(app, "AXWindows");
        if (const platform::AXArray* list = v.array(); list && !list->empty())
            if (const platform::AXElement* e = list->front().element()) window = *e;
    }
    if (!window) return main;
    auto position = ax::axPoint(*window, "AXPosition");
    auto size = ax::axSize(*window, "AXSize");
    if (!position || !size || !(size->width > 1) || !(size->height > 1)) return main;
    const double mx = position->x + size->width / 2, my = position->y + size->height / 2;
    for (uint32_t id : windows::onlineDisplayIDs())
        if (dump::containsPoint(platform::displays().displayBounds(id), mx, my)) return id;
    return main;
}

void runEyes(const std::vector<std::string>& args) {
    cli::installParentDeathWatchdog();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto gate = cli::HelperExitGate::create(1.0);
    auto* requests = new EyesStdinRequests();
    eyesStartStdinReader(*requests, STDIN_FILENO, [gate] { gate->stop(0); });
    gate->installSignalSources(eyesSignalSources);
    // Everything below lives until the process ends; nothing is torn down before exit.
    auto* emitter = new EyesEmitter();
    if (auto reason = refusalAtStartUp()) {
        emitter->emit("error", eyesRefusalPayload(*reason, std::nullopt));
        std::fflush(stdout);
        ::_exit(EYES_EXIT_STARTUP_REFUSED);
    }
    const std::optional<uint32_t> chosen = eyesChosenDisplay(args);
    const bool follows = !chosen;
    const uint32_t display = chosen ? *chosen : frontWindowDisplayID();
    (void)ax::setMessagingTimeout(platform::AXElement::systemWide(), EYES_AX_TIMEOUT_S);

    auto* shared = new EyesShared(eyesExcludedPids(args, ::getppid()));
    if (auto front = platform::workspace().frontmostApplication()) shared->setFrontPid(front->pid);

    EyesInputTap& input = eyesInputTap();
    input.emitter = emitter;
    if (platform::permissions().preflightListenEventAccess()) {
        input.tap = platform::events().createListenOnlyTap(eyesInputMask(), eyesInputCallback);
        if (input.tap) input.tap->enable(true);
    }

    auto* feed = new EyesAXFeed(*emitter, *shared);
    feed->verifyCache = cli::hasBareFlag(args, "--verify-cache");
    feed->lazyA11y = !cli::hasBareFlag(args, "--no-lazy-a11y");
    if (feed->lazyA11y)
        feed->primeBrowsers(
            std::unordered_set<int32_t>(shared->excludedPids.begin(), shared->excludedPids.end()));

    auto sink = std::make_shared<EyesFrameSink>(*emitter, *shared);
    new std::shared_ptr<EyesFrameSink>(sink);
    sink->pixelRowsArmed = cli::hasBareFlag(args, "--pixel-rows");
    sink->pixelVerify = !cli::hasBareFlag(args, "--no-pixel-verify");
    for (const std::string& a : args)
        if (startsWith(a, "--pixel-level=")) {
            sink->levelChooser = PixelRowsLevelChooser(a.substr(14), hostIsVirtualMachine(), false);
            break;
        }
    sink->warmUpVision();

    platform::Queue& mainQueue = platform::RunLoop::main().queue();
    auto controller = std::make_shared<EyesStreamController>(
        *emitter, sink, *feed, *shared,
        platform::makeSerialQueue("trel-eyes.frames", platform::QoS::UserInitiated), mainQueue);
    new std::shared_ptr<EyesStreamController>(controller);
    controller->inputAvailable = input.tap != nullptr;

    if (cli::hasBareFlag(args, "--no-stream")) {
        const Rect bounds = platform::displays().displayBounds(display);
        feed->setStream(display, cli::hasBareFlag(args, "--assume-still")
                                     ? std::optional<Rect>(bounds)
                                     : std::nullopt);
        if (auto pin = cli::flagValue(args, "walk-pid"))
            if (auto pid = cli::parseInt32(*pin); pid && *pid >= 2) {
                feed->pinnedPid = *pid;
                shared->setFrontPid(*pid);
            }
        json pids = json::array();
        for (pid_t p : shared->excludedPids) pids.push_back(p);
        emitter->emit("ready", {{"display", display},
                                {"fps", 0},
                                {"stream", false},
                                {"inputAvailable", input.tap != nullptr},
                                {"pixelRows", sink->pixelRowsArmed},
                                {"excludedApps", 0},
                                {"excludedPids", pids},
                                {"displayBounds",
                                 {{"x", bounds.origin.x},
                                  {"y", bounds.origin.y},
                                  {"width", bounds.size.width},
                                  {"height", bounds.size.height}}}});
        feed->start();
    } else {
        if (follows) {
            std::weak_ptr<EyesStreamController> weak = controller;
            feed->onDisplayChange = [weak, &mainQueue](uint32_t id) {
                mainQueue.async([weak, id] {
                    if (auto c = weak.lock()) c->follow(id);
                });
            };
        }
        controller->start(display);
    }

    eyesHeartbeat =
        platform::TimerSource::create(mainQueue, HEARTBEAT_SECONDS, HEARTBEAT_SECONDS,
                                      [emitter] { emitter->emit("heartbeat", json::object()); });
    std::weak_ptr<EyesStreamController> weak = controller;
    gate->setGraceful([weak, &mainQueue](int32_t code) {
        mainQueue.async([weak, code] {
            if (auto c = weak.lock()) c->stop(code);
        });
    });
    EyesRequestTargets targets = requestTargets(*sink, *feed);
    requests->setHandler([targets](const std::string& line) { eyesHandleRequest(line, targets); });
    platform::RunLoop::main().run();
    std::fflush(stdout);
    ::_exit(0);
}

}  // namespace trel::perception
