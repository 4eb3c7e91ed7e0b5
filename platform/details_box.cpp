/*
 * Passes a details box to the one registered handler, or falls back to an ordinary box with the
 * details appended.
 */
#include "platform/details_box.h"

#include <atomic>
#include <string>

namespace vqu {

namespace {

std::atomic<const MessageBoxes*> g_handlerBoxes{nullptr};
std::atomic<DetailsBoxHandler> g_handler{nullptr};

}  // namespace

void SetDetailsBoxHandler(const MessageBoxes* boxes, DetailsBoxHandler handler) {
  g_handler = handler;
  g_handlerBoxes = boxes;
}

void ShowBoxWithDetails(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                        std::string_view details) {
  const DetailsBoxHandler handler = g_handler.load();
  // Boxes are compared by address on every call, so swapping the current ones bypasses a handler
  // still registered; null boxes match nothing.
  if (handler != nullptr && g_handlerBoxes.load() == &Boxes()) {
    handler(owner, text, caption, icon, details);
    return;
  }
  Boxes().Show(owner, std::string(text) + "\n\n" + std::string(details), caption, icon, BoxButtons::Ok);
}

}  // namespace vqu
