#pragma once
// A found item's name as the result browser shows it.

#include <QString>

#include "engine/node.h"

namespace vqu {

QString FoundName(const NODE& node);

}  // namespace vqu
