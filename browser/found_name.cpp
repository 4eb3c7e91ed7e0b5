/*
 * Copies a node's name as UTF-16 into a QString of its own.
 */
#include "browser/found_name.h"

namespace vqu {

QString FoundName(const NODE& node) {
  const NameText text(node.name);
  return QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.View().size()));
}

}  // namespace vqu
