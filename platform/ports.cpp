/*
 * Keeps the process-wide message boxes behind an atomic pointer that starts at a standard-error
 * fallback, and routes the error-box helpers through whichever object is installed.
 */
#include "platform/ports.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/error_codes.h"

namespace vqu {

namespace {

class StandardErrorBoxes final : public MessageBoxes {
 public:
  BoxAnswer Show(BoxOwner, std::string_view text, std::string_view caption, BoxIcon, BoxButtons buttons) override {
    // A string_view need not end in a null, so the precision passes its length.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
  }
};

StandardErrorBoxes g_standardErrorBoxes;
std::atomic<MessageBoxes*> g_boxes{&g_standardErrorBoxes};

}  // namespace

MessageBoxes& Boxes() { return *g_boxes.load(); }

// The object is not owned and must outlive its use here; null brings back the fallback.
void SetMessageBoxes(MessageBoxes* boxes) { g_boxes = boxes != nullptr ? boxes : &g_standardErrorBoxes; }

void ShowErrorBox(BoxOwner owner, std::string_view text) {
  Boxes().Show(owner, text, "Error", BoxIcon::Error, BoxButtons::Ok);
}

void ShowOutOfMemoryBox() { ShowErrorBox(BoxOwner::None, SystemErrorText(ErrorCodeFromErrno(ENOMEM))); }

}  // namespace vqu
