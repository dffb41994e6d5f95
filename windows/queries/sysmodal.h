#pragma once
// System-modal windows: what outside the normal application windows may be in the user's way
// (alerts of agents and daemons), with the kernel's memory pressure. Main thread.

#include <vector>

#include "platform/ax.h"

namespace trel::windows {

// Most candidate rows reported, owners asked through accessibility, and windows read per owner.
inline constexpr size_t SYSMODAL_MAX_WINDOWS = 24;
inline constexpr size_t SYSMODAL_MAX_AX_OWNERS = 6;
inline constexpr size_t SYSMODAL_MAX_AX_WINDOWS = 4;
inline constexpr float SYSMODAL_AX_TIMEOUT_S = 0.2f;
inline constexpr double SYSMODAL_MIN_WIDTH = 120.0;
inline constexpr double SYSMODAL_MIN_HEIGHT = 44.0;
inline constexpr std::string_view MEMORY_PRESSURE_SYSCTL = "kern.memorystatus_vm_pressure_level";

// `sysmodal`: {"ok", "pressure", "windows", "ax"} on stdout; ok false (with empty lists) when the
// window list cannot be read.
void runSysModal();

// Whether one of `above` holds `rect` entirely, edges included.
bool windowBuried(const platform::AXRect& rect, const std::vector<platform::AXRect>& above);

}  // namespace trel::windows
