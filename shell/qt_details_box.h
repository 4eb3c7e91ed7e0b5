#pragma once
// The wizard's box with a copyable list (see platform/details_box.h): a message box whose list lies in
// its "Show Details..." area. Any thread.

#include <string_view>

#include "platform/ports.h"

namespace vqu {

void ShowQtBoxWithDetails(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                          std::string_view details);

}  // namespace vqu
