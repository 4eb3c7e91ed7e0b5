#pragma once
// Message values that jobs send through the JobWindow port. The dialogs' own messages live with the
// shell, which includes this header.

#include <cstdint>

namespace vqu {

inline constexpr std::uint32_t WM_APP = 32768;
inline constexpr std::uint32_t UWM_START_SCAN = WM_APP + 1;
inline constexpr std::uint32_t UWM_JOB_FINISHED = WM_APP + 2;
inline constexpr std::uint32_t UWM_JOB_PROGRESS = WM_APP + 3;
inline constexpr std::uint32_t UWM_START_SAVE = WM_APP + 4;
inline constexpr std::uint32_t UWM_START_BURN = WM_APP + 5;
inline constexpr std::uint32_t UWM_SHOW_SAVE_TARGET = WM_APP + 6;
inline constexpr std::uint32_t UWM_START_SEARCH = WM_APP + 33;
inline constexpr std::uint32_t UWM_SEARCH_FINISHED = WM_APP + 34;
inline constexpr std::uint32_t UWM_SEARCH_PROGRESS = WM_APP + 35;

}  // namespace vqu
