#include "daemon/protocol/dispatch.h"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "daemon/protocol/request.h"

namespace trel::daemon {
namespace {

using nlohmann::json;

// Parameters are read leniently: a value of the wrong JSON type counts as absent.
class Params {
  public:
    explicit Params(const json& p) : p_(p) {}

    const json& all() const { return p_; }
    std::optional<double> number(std::string_view key) const { return doubleVal(member(p_, key)); }
    std::optional<int64_t> integer(std::string_view key) const { return intVal(member(p_, key)); }
    std::optional<std::string> string(std::string_view key) const {
        const json* v = member(p_, key);
        if (!v || !v->is_string()) return std::nullopt;
        return v->get<std::string>();
    }
    std::optional<bool> boolean(std::string_view key) const {
        const json* v = member(p_, key);
        if (!v || !v->is_boolean()) return std::nullopt;
        return v->get<bool>();
    }
    std::optional<Dict> object(std::string_view key) const {
        const json* v = member(p_, key);
        if (!v || !v->is_object()) return std::nullopt;
        return *v;
    }
    std::optional<Point> point() const {
        auto x = number("x"), y = number("y");
        if (!x || !y) return std::nullopt;
        return Point{*x, *y};
    }
    std::optional<Rect> rect(std::string_view kx, std::string_view ky, std::string_view kw,
                             std::string_view kh) const {
        auto x = number(kx), y = number(ky), w = number(kw), h = number(kh);
        if (!x || !y || !w || !h) return std::nullopt;
        return Rect{*x, *y, *w, *h};
    }
    std::optional<Rect> rect() const { return rect("x", "y", "w", "h"); }
    // An array of strings as it is; one string as a one-element list (not split at "+").
    std::vector<std::string> mods() const {
        const json* v = member(p_, "mods");
        std::vector<std::string> out;
        if (!v) return out;
        if (v->is_string()) {
            out.push_back(v->get<std::string>());
        } else if (v->is_array()) {
            for (const auto& m : *v) {
                if (!m.is_string()) return {};
                out.push_back(m.get<std::string>());
            }
        }
        return out;
    }

  private:
    const json& p_;
};

BackendResult refuse(std::string message) {
    return BackendResult::failure("invalid_params", std::move(message));
}

BackendResult outOfRange(std::string_view key) {
    return refuse(std::string(key) + " is out of range");
}

bool fitsPid(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}
bool fitsUInt32(int64_t v) {
    return v >= 0 && v <= std::numeric_limits<uint32_t>::max();
}

// Optional 32-bit parameters: absent stays absent; present but too wide is a refusal.
struct OptionalPid {
    std::optional<int32_t> value;
    bool tooWide = false;
};
OptionalPid optionalPid(const Params& p, std::string_view key) {
    auto v = p.integer(key);
    if (!v) return {};
    if (!fitsPid(*v)) return {std::nullopt, true};
    return {static_cast<int32_t>(*v), false};
}
struct OptionalU32 {
    std::optional<uint32_t> value;
    bool tooWide = false;
};
OptionalU32 optionalU32(const Params& p, std::string_view key) {
    auto v = p.integer(key);
    if (!v) return {};
    if (!fitsUInt32(*v)) return {std::nullopt, true};
    return {static_cast<uint32_t>(*v), false};
}

int64_t clickCountFor(const std::string& button) {
    if (button == "double") return 2;
    if (button == "triple") return 3;
    return 1;
}

using Handler = BackendResult (*)(const TrelBackend&, const Params&, const CancelToken&);

// Methods that act on a window of a process: a required pid that fits, an optional window id.
#define TREL_REQUIRE_PID(p, message)                 \
    auto pidRaw = (p).integer("pid");                \
    if (!pidRaw) return refuse(message);             \
    if (!fitsPid(*pidRaw)) return outOfRange("pid"); \
    const auto pid = static_cast<int32_t>(*pidRaw)

const std::unordered_map<std::string_view, Handler>& methodTable() {
    static const auto* table = new std::unordered_map<std::string_view, Handler>{
        {"frontapp", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.app()->frontApp();
         }},
        {"focused", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.ax()->focusedElement();
         }},
        {"hittest", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             if (!pt) return refuse("hittest requires x, y");
             return b.ax()->hitTest(*pt);
         }},
        {"runningapps", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.app()->runningApps();
         }},
        {"audiovol", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             std::optional<float> volume;
             if (auto v = p.number("volume")) {
                 volume = static_cast<float>(*v);
                 // Beyond a float's range it would become infinite: no volume at all.
                 if (!std::isfinite(*volume)) return outOfRange("volume");
             }
             return b.app()->audioVolume(volume);
         }},
        {"audiomute", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             return b.app()->audioMute(p.boolean("mute"));
         }},
        {"frontwindow", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.app()->frontWindow();
         }},
        {"desktopstate", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.app()->desktopState();
         }},
        {"capabilities", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.capture()->capabilities();
         }},
        {"pbstate", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             return b.app()->pbState(p.boolean("types").value_or(false), p.string("fieldText"));
         }},
        {"selection", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.ax()->selection();
         }},
        {"displays", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.app()->displays();
         }},
        {"terminaltext", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pid = p.integer("pid");
             if (!pid || *pid < 1) {
                 return BackendResult::failure("invalid_params", "terminaltext requires pid",
                                               {{"text", ""},
                                                {"title", ""},
                                                {"source", ""},
                                                {"truncated", false},
                                                {"error", "invalid-pid"}});
             }
             if (!fitsPid(*pid)) return outOfRange("pid");
             return b.ax()->terminalText(static_cast<int32_t>(*pid));
         }},
        {"apptabs", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pid = p.integer("pid");
             if (!pid || *pid < 1) return BackendResult::success({{"windows", json::array()}});
             if (!fitsPid(*pid)) return outOfRange("pid");
             return b.app()->appTabs(static_cast<int32_t>(*pid));
         }},
        {"url", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.app()->browserUrl();
         }},
        {"clickat", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             if (!pt) return refuse("clickat requires x, y");
             std::string button = p.string("button").value_or(p.string("kind").value_or("left"));
             int64_t count = p.integer("count").value_or(clickCountFor(button));
             return b.input()->click(*pt, std::move(button), count, p.mods());
         }},
        {"modifier_click", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             if (!pt) return refuse("modifier_click requires x, y");
             std::string button = p.string("kind").value_or(p.string("button").value_or("left"));
             int64_t count = clickCountFor(button);
             return b.input()->click(*pt, std::move(button), count, p.mods());
         }},
        {"mouse_move", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             if (!pt) return refuse("mouse_move requires x, y");
             return b.input()->move(*pt);
         }},
        {"left_click_drag", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             const json* raw = member(p.all(), "points");
             if (!raw || !raw->is_array()) return refuse("left_click_drag requires points");
             std::vector<Point> points;
             for (const auto& entry : *raw) {
                 if (!entry.is_object()) return refuse("left_click_drag requires points");
                 auto x = doubleVal(member(entry, "x")), y = doubleVal(member(entry, "y"));
                 if (x && y) points.push_back({*x, *y});
             }
             return b.input()->drag(std::move(points), p.string("button").value_or("left"),
                                    cancel);
         }},
        {"mouse_down", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             if (!pt) return refuse("mouse_down requires x, y");
             return b.input()->mouseDown(*pt, p.string("button").value_or("left"));
         }},
        {"mouse_up", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             return b.input()->mouseUp(p.point(), p.string("button").value_or("left"));
         }},
        {"scrollat", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             if (!pt) return refuse("scrollat requires x, y");
             return b.input()->scroll(*pt, p.number("dx").value_or(0), p.number("dy").value_or(0),
                                      p.mods());
         }},
        {"keys", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto combo = p.string("combo");
             if (!combo) return refuse("keys requires combo");
             return b.input()->keyChord(std::move(*combo));
         }},
        {"hold_key", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             auto key = p.string("key");
             if (!key) return refuse("hold_key requires key");
             return b.input()->holdKey(std::move(*key), p.integer("durationMs").value_or(0),
                                       cancel);
         }},
        {"typefocus", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             auto text = p.string("text");
             if (!text) return refuse("typefocus requires text");
             if (p.boolean("raw").value_or(false)) {
                 return b.input()->typeText(std::move(*text), p.integer("keyDelayMs").value_or(0),
                                            cancel);
             }
             return b.ax()->typeFocus(std::move(*text), cancel);
         }},
        {"pressat", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             if (!pt) return refuse("pressat requires x, y");
             return b.ax()->pressAt(*pt, p.object("row"));
         }},
        {"typeat", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             auto text = p.string("text");
             if (!pt || !text) return refuse("typeat requires x, y, text");
             return b.ax()->typeAt(*pt, std::move(*text), p.object("row"));
         }},
        {"axaction", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             return b.ax()->axAction(p.string("action").value_or("press"), p.all(), p.all());
         }},
        {"axsemantic", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pt = p.point();
             auto operation = p.string("operation");
             if (!pt || !operation) return refuse("axsemantic requires x, y, operation");
             std::optional<std::string> argument = p.string("argument");
             if (!argument) argument = p.string("value");
             if (!argument) {
                 if (auto flag = p.boolean("value")) argument = *flag ? "true" : "false";
             }
             return b.ax()->axSemantic(*pt, std::move(*operation), std::move(argument));
         }},
        {"activate_app", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             return b.app()->activateApp(p.all());
         }},
        {"raise", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             TREL_REQUIRE_PID(p, "raise requires pid");
             auto id = optionalU32(p, "id");
             if (id.tooWide) return outOfRange("id");
             return b.app()->raiseWindow(pid, id.value, p.rect());
         }},
        {"closewindow", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             TREL_REQUIRE_PID(p, "closewindow requires pid");
             auto id = optionalU32(p, "id");
             if (id.tooWide) return outOfRange("id");
             return b.app()->closeWindow(pid, id.value, p.boolean("asked").value_or(false));
         }},
        {"movewindow", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pidRaw = p.integer("pid");
             auto rect = p.rect();
             if (!pidRaw || !rect) return refuse("movewindow requires pid, x, y, w, h");
             if (!fitsPid(*pidRaw)) return outOfRange("pid");
             return b.app()->moveWindow(static_cast<int32_t>(*pidRaw), *rect,
                                        p.rect("mx", "my", "mw", "mh"));
         }},
        {"windowstate", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pidRaw = p.integer("pid");
             auto state = p.string("state");
             if (!pidRaw || !state) return refuse("windowstate requires pid, state");
             if (!fitsPid(*pidRaw)) return outOfRange("pid");
             auto id = optionalU32(p, "id");
             if (id.tooWide) return outOfRange("id");
             return b.app()->windowState(static_cast<int32_t>(*pidRaw), id.value,
                                         std::move(*state));
         }},
        {"leavefullscreen", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             TREL_REQUIRE_PID(p, "leavefullscreen requires pid");
             return b.app()->leaveFullscreen(pid);
         }},
        {"promptbutton", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto pidRaw = p.integer("pid");
             auto choice = p.string("choice");
             if (!pidRaw || !choice) return refuse("promptbutton requires pid, choice");
             if (!fitsPid(*pidRaw)) return outOfRange("pid");
             auto id = optionalU32(p, "id");
             if (id.tooWide) return outOfRange("id");
             return b.app()->promptButton(static_cast<int32_t>(*pidRaw), id.value,
                                          std::move(*choice));
         }},
        {"capture_frame", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto displayId = optionalU32(p, "displayId");
             if (displayId.tooWide) return outOfRange("displayId");
             return b.capture()->captureFrame(displayId.value, p.integer("maxWidth"),
                                              p.string("format"));
         }},
        {"capture_region", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             auto rect = p.rect();
             if (!rect) return refuse("capture_region requires x, y, w, h");
             auto displayId = optionalU32(p, "displayId");
             if (displayId.tooWide) return outOfRange("displayId");
             return b.capture()->captureRegion(displayId.value, *rect, p.string("format"));
         }},
        {"capture_status", [](const TrelBackend& b, const Params&, const CancelToken&) {
             return b.capture()->readMmapRingMeta();
         }},
        {"dump", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             auto pid = optionalPid(p, "pid");
             if (pid.tooWide) return outOfRange("pid");
             return b.ax()->dump(pid.value, p.integer("budgetMs"), p.integer("totalMs"),
                                 p.boolean("allowLazyA11y").value_or(true),
                                 p.boolean("focusedWindow").value_or(false), p.integer("textMax"),
                                 cancel);
         }},
        {"listwindows", [](const TrelBackend& b, const Params& p, const CancelToken&) {
             return b.app()->listWindows(p.boolean("axProbe").value_or(false));
         }},
        {"ocr", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             return b.ocr()->ocrImage(p.string("imagePath"), p.rect(), p.string("level"), cancel);
         }},
        {"pixelrows", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             return b.ocr()->pixelRows(p.all(), cancel);
         }},
        {"ax_find", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             return b.ax()->axFind(p.all(), cancel);
         }},
        {"text_markers", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             return b.ax()->textMarkers(p.all(), cancel);
         }},
        {"dialog_file", [](const TrelBackend& b, const Params& p, const CancelToken& cancel) {
             return b.ax()->dialogFile(p.all(), cancel);
         }},
    };
    return *table;
}

#undef TREL_REQUIRE_PID

}  // namespace

BackendResult dispatchBackendMethod(const TrelBackend& backend, std::string_view method,
                                    const nlohmann::json& params, const CancelToken& cancel) {
    const auto& table = methodTable();
    std::string_view name = method == "raisewindow" ? std::string_view("raise") : method;
    auto it = table.find(name);
    if (it == table.end()) return refuse("Unknown method: " + std::string(method));
    return it->second(backend, Params(params), cancel);
}

}  // namespace trel::daemon
