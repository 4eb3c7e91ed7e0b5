#pragma once
// The path of a found item below the root: names from the root's child down, joined with "/", in
// UTF-8. The command-line tool prints it and the result browser shows it for the selected item.

#include <string>

#include "engine/node.h"

namespace vqu {

std::string NodePath(const NODE& node);

}  // namespace vqu
