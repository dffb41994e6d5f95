#include "sources/meeting/meeting.h"

#include <unistd.h>

#include <charconv>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ax/text.h"
#include "cli/output.h"
#include "platform/device_services.h"
#include "platform/services.h"
#include "sources/frame/permissions.h"
#include "sources/meeting/meeting_links.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::AudioPropertyAddress;

constexpr std::string_view EXCLUDE_FLAG = "--exclude-pids=";
constexpr int64_t EK_PARTICIPANT_DECLINED = 3;
constexpr int64_t EK_EVENT_CANCELED = 3;
constexpr int64_t FIRST_VERSION_WITH_PROCESSES = 14;

std::optional<int32_t> decimalPid(std::string_view piece) {
    int32_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return v;
}

bool u32NonZero(uint32_t object, const AudioPropertyAddress& address) {
    platform::AudioProperties& audio = platform::audioProperties();
    if (!audio.hasProperty(object, address)) return false;
    uint32_t bits = 0;
    return audio.getProperty32(object, address, bits) == platform::AUDIO_NO_ERROR && bits != 0;
}

// The bundle ids (or "pid:N") of the processes capturing audio that are not ours.
std::vector<std::string> capturingProcesses(const std::set<int32_t>& excluded,
                                            const std::optional<std::string>& parentBundle) {
    platform::AudioProperties& audio = platform::audioProperties();
    std::vector<std::string> out;
    for (uint32_t process : meetingIDs(platform::AUDIO_PROPERTY_PROCESS_OBJECT_LIST)) {
        if (!u32NonZero(process, {platform::AUDIO_PROCESS_IS_RUNNING_INPUT})) continue;
        uint32_t pidBits = 0;
        if (audio.getProperty32(process, {platform::AUDIO_PROCESS_PID}, pidBits) !=
            platform::AUDIO_NO_ERROR)
            pidBits = 0;
        const auto pid = static_cast<int32_t>(pidBits);
        if (excluded.count(pid)) continue;
        std::string bundle;
        if (audio.getPropertyString(process, {platform::AUDIO_PROCESS_BUNDLE_ID}, bundle) !=
            platform::AUDIO_NO_ERROR)
            bundle.clear();
        // The desktop app and its subsidiary processes ("<bundle>.helper").
        if (parentBundle && !parentBundle->empty() &&
            (bundle == *parentBundle || bundle.rfind(*parentBundle + ".", 0) == 0))
            continue;
        out.push_back(bundle.empty() ? "pid:" + std::to_string(pid) : bundle);
    }
    return out;
}

bool inputDeviceRunning() {
    platform::AudioProperties& audio = platform::audioProperties();
    for (uint32_t device : meetingIDs(platform::AUDIO_PROPERTY_DEVICES)) {
        uint32_t bytes = 0;
        if (audio.getPropertyDataSize(device,
                                      {platform::AUDIO_DEVICE_STREAMS, platform::AUDIO_SCOPE_INPUT},
                                      bytes) != platform::AUDIO_NO_ERROR ||
            bytes == 0)
            continue;
        if (u32NonZero(device, {platform::AUDIO_DEVICE_RUNNING_SOMEWHERE})) return true;
    }
    return false;
}

json cameraInUse() {
    platform::CameraProperties& cameras = platform::cameraProperties();
    const AudioPropertyAddress devices{platform::CMIO_HARDWARE_DEVICES};
    uint32_t bytes = 0;
    if (cameras.getPropertyDataSize(platform::CMIO_OBJECT_SYSTEM, devices, bytes) !=
        platform::CMIO_NO_ERROR)
        return nullptr;
    if (bytes == 0) return false;
    std::vector<uint32_t> ids;
    if (cameras.getPropertyObjectIds(platform::CMIO_OBJECT_SYSTEM, devices, ids) !=
        platform::CMIO_NO_ERROR)
        return nullptr;
    for (uint32_t id : ids) {
        uint32_t bits = 0;
        if (cameras.getProperty32(id, {platform::CMIO_DEVICE_RUNNING_SOMEWHERE}, bits) ==
                platform::CMIO_NO_ERROR &&
            bits != 0)
            return true;
    }
    return false;
}

bool hasMeetingLink(const std::string& text) {
    const icu::RegexPattern* pattern = sources::meetingLinkPattern();
    if (pattern == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(u, status));
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status);
    return found && U_SUCCESS(status);
}

bool isMeeting(const platform::EKEventInfo& e, double now) {
    if (e.allDay) return false;
    if (!e.startDate || *e.startDate > now) return false;
    if (!e.endDate || !(*e.endDate > now)) return false;
    if (e.status == EK_EVENT_CANCELED) return false;
    for (const auto& a : e.attendees) {
        if (!a.isCurrentUser) continue;
        if (a.status == EK_PARTICIPANT_DECLINED) return false;
        break;
    }
    if (sources::meetingLinkPattern() != nullptr) {
        std::string text;
        for (const auto* part : {&e.url, &e.location, &e.notes}) {
            if (!*part) continue;
            if (!text.empty()) text += ' ';
            text += **part;
        }
        if (hasMeetingLink(text)) return true;
    }
    return !e.attendees.empty();
}

}  // namespace

std::set<int32_t> meetingExcludedPids(pid_t self, pid_t parent,
                                      const std::vector<std::string>& args) {
    std::set<int32_t> out = {static_cast<int32_t>(self), static_cast<int32_t>(parent)};
    for (const auto& arg : args) {
        if (arg.rfind(EXCLUDE_FLAG, 0) != 0) continue;
        std::string_view rest = std::string_view(arg).substr(EXCLUDE_FLAG.size());
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view piece = rest.substr(0, comma);
            if (auto pid = decimalPid(piece)) out.insert(*pid);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

std::vector<uint32_t> meetingIDs(uint32_t selector) {
    platform::AudioProperties& audio = platform::audioProperties();
    const AudioPropertyAddress address{selector};
    uint32_t bytes = 0;
    if (audio.getPropertyDataSize(platform::AUDIO_OBJECT_SYSTEM, address, bytes) !=
            platform::AUDIO_NO_ERROR ||
        bytes == 0)
        return {};
    std::vector<uint32_t> ids;
    if (audio.getPropertyObjectIds(platform::AUDIO_OBJECT_SYSTEM, address, ids) !=
        platform::AUDIO_NO_ERROR)
        return {};
    return ids;
}

json meetingCalendar() {
    const std::string access = lsEventStatus(platform::EntityType::Event);
    if (access != "granted") return {{"access", access}, {"current", false}};
    const double now = platform::systemSettings().currentDate();
    bool current = false;
    for (const auto& e : platform::eventStore().events(now - MEETING_CALENDAR_SLACK,
                                                       now + MEETING_CALENDAR_SLACK, std::nullopt))
        current = current || isMeeting(e, now);
    return {{"access", access}, {"current", current}};
}

json meetingShareWindows(const std::set<int32_t>& excluded) {
    json out = json::array();
    auto list = platform::windowServer().copyWindowInfo(
        platform::WINDOW_LIST_ON_SCREEN_ONLY | platform::WINDOW_LIST_EXCLUDE_DESKTOP_ELEMENTS,
        platform::NULL_WINDOW_ID);
    const platform::AXArray* rows = list ? list->array() : nullptr;
    if (rows == nullptr) return out;
    for (const auto& row : *rows) {
        if (out.size() >= MEETING_WINDOWS_MAX) break;
        const platform::AXDictionary* d = row.dictionary();
        if (d == nullptr) continue;
        auto value = [d](std::string_view key) -> const platform::AXValue* {
            auto it = d->find(key);
            return it == d->end() ? nullptr : &it->second;
        };
        const platform::AXValue* owner = value(platform::WINDOW_OWNER_PID_KEY);
        if (owner && owner->integer() && excluded.count(static_cast<int32_t>(*owner->integer())))
            continue;
        const platform::AXValue* name = value(platform::WINDOW_NAME_KEY);
        const std::string title =
            ax::trimmedWhitespace(name && name->string() ? *name->string() : std::string());
        if (title.empty()) continue;
        const platform::AXValue* app = value(platform::WINDOW_OWNER_NAME_KEY);
        const platform::AXValue* layer = value(platform::WINDOW_LAYER_KEY);
        out.push_back({{"app", app && app->string() ? *app->string() : std::string()},
                       {"title", ax::firstCharacters(title, MEETING_TITLE_MAX)},
                       {"layer", layer && layer->integer() ? *layer->integer() : 0}});
    }
    return out;
}

json meetingReply(pid_t self, pid_t parent, const std::vector<std::string>& args) {
    const std::set<int32_t> excluded = meetingExcludedPids(self, parent, args);
    std::optional<std::string> parentBundle;
    if (auto app = platform::workspace().application(parent)) parentBundle = app->bundleIdentifier;

    json mic = {{"device", inputDeviceRunning()}};
    if (platform::systemSettings().operatingSystemVersion().major >= FIRST_VERSION_WITH_PROCESSES) {
        std::vector<std::string> processes = capturingProcesses(excluded, parentBundle);
        mic["other"] = !processes.empty();
        if (processes.size() > MEETING_APPS_MAX) processes.resize(MEETING_APPS_MAX);
        mic["apps"] = processes;
    } else {
        mic["other"] = nullptr;
    }
    auto front = platform::workspace().frontmostApplication();
    return {{"ok", true},
            {"mic", std::move(mic)},
            {"camera", cameraInUse()},
            {"calendar", meetingCalendar()},
            {"front", front ? front->localizedName.value_or("") : ""},
            {"frontBundle", front ? front->bundleIdentifier.value_or("") : ""},
            {"windows", meetingShareWindows(excluded)}};
}

void runMeeting(const std::vector<std::string>& args) {
    cli::printJSON(meetingReply(::getpid(), ::getppid(), args));
    cli::flushOutput();
}

}  // namespace trel::sources
