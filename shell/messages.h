#pragma once
// Window message values of the wizard: the jobs' messages and the ones the dialogs send themselves.

#include <cstdint>

#include "platform/job_messages.h"

namespace vqu {

// The result browser's updates of its own tree and list.
inline constexpr std::uint32_t UWM_FILL_TREE = WM_APP + 17;
inline constexpr std::uint32_t UWM_SHOW_FOLDER = WM_APP + 18;
inline constexpr std::uint32_t UWM_REFRESH_LIST_MARKS = WM_APP + 19;
inline constexpr std::uint32_t UWM_FOLDER_MARK_CHANGED = WM_APP + 20;
inline constexpr std::uint32_t UWM_OPEN_CHILD_FOLDER = WM_APP + 21;
inline constexpr std::uint32_t UWM_REVEAL_FOLDER = WM_APP + 22;

// The drive selection dialog loads its list after initialisation.
inline constexpr std::uint32_t UWM_LOAD_DRIVE_LIST = WM_APP + 65;
// The result browser shows its hint after a scan.
inline constexpr std::uint32_t UWM_SHOW_HINT = WM_APP + 81;

}  // namespace vqu
