#pragma once
// `meeting [--exclude-pids=p1,p2,...]`: whether the user is in a call right now, from five
// signals: the microphone (and, from macOS 14, which other processes capture), the cameras, a
// calendar event that looks like a meeting, the front application and the titled windows of
// other processes on screen. Nothing fails: a probe that cannot be answered gives false, null or
// an empty list. Main thread.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::sources {

inline constexpr size_t MEETING_APPS_MAX = 8;
inline constexpr size_t MEETING_WINDOWS_MAX = 80;
inline constexpr int64_t MEETING_TITLE_MAX = 160;
// The calendar query covers this many seconds before and after now.
inline constexpr double MEETING_CALENDAR_SLACK = 60;

// The process's own id, its parent's and every decimal 32-bit id of the "--exclude-pids=" lists.
std::set<int32_t> meetingExcludedPids(pid_t self, pid_t parent,
                                      const std::vector<std::string>& args);
// The ids of a list-valued property of the audio system object; empty when it cannot be read.
std::vector<uint32_t> meetingIDs(uint32_t selector);
// {"access": the event access word, "current": a meeting is going on}.
nlohmann::json meetingCalendar();
// The titled on-screen windows of processes not excluded, front to back, at most 80.
nlohmann::json meetingShareWindows(const std::set<int32_t>& excluded);
// The whole reply for a process and its parent.
nlohmann::json meetingReply(pid_t self, pid_t parent, const std::vector<std::string>& args);

// Prints the reply of this process as one line.
void runMeeting(const std::vector<std::string>& args);

}  // namespace trel::sources
