#pragma once
// An OK box that carries a list the user can open and copy (the items a job could not save whole). A
// front end with a place for such a list installs a handler for its message boxes; for any other boxes
// the list follows the text in an ordinary box.

#include <string_view>

#include "platform/ports.h"

namespace vqu {

using DetailsBoxHandler = void (*)(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                                   std::string_view details);

// `handler` shows the details boxes while `boxes` are the process's message boxes (null: none).
void SetDetailsBoxHandler(const MessageBoxes* boxes, DetailsBoxHandler handler);

void ShowBoxWithDetails(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                        std::string_view details);

}  // namespace vqu
