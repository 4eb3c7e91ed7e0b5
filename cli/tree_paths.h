#pragma once
// Found items by the paths the command-line tool prints (NodePath).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/node.h"
#include "engine/node_path.h"

namespace vqu {

// The first item (depth first, list order) whose path is `path`, or null.
const NODE* FindNodeByPath(const NODE* root, std::string_view path);
// The first file (depth first, list order) with this id, or null.
const NODE* FindFileById(const NODE* root, std::uint32_t id);

}  // namespace vqu
