#pragma once
// Paths of found items as the command-line tool prints them: names from the root's child down,
// joined with "/", in UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/node.h"

std::string NodePath(const NODE& node);
// The first item (depth first, list order) whose path is `path`, or null.
const NODE* FindNodeByPath(std::string_view path);
// The first file (depth first, list order) with this id, or null.
const NODE* FindFileById(std::uint32_t id);
