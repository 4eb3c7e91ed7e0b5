#pragma once
// Another program's top-level window, found by its title on the X11 display: the wizard minimises it
// while it runs and shows it again at exit. Without an X11 display (or without such a window) these
// calls do nothing and return false.

#include <string_view>

namespace vqu {

// The title of the window the wizard minimises while it runs.
inline constexpr std::string_view FLASH_PLAYER_TITLE = "Macromedia Flash Player 8";

// Asks the window manager to iconify the top-level window titled `title`. `display` names the X11
// display; nullptr takes $DISPLAY. True when such a window was found.
bool MinimiseWindowTitled(std::string_view title, const char* display = nullptr);
// Maps the top-level window titled `title` again (a window manager shows an iconified window it is
// asked to map). True when such a window was found.
bool RestoreWindowTitled(std::string_view title, const char* display = nullptr);

}  // namespace vqu
