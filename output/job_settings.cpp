/*
 * Replaces the destination path so that a failed allocation leaves the old one untouched, as the
 * copy is made before the swap.
 */
#include "output/job_settings.h"

#include <cerrno>
#include <new>

#include "platform/error_codes.h"
#include "platform/ports.h"

namespace vqu {

void SetDestinationPath(SaveSettings& settings, std::string_view text) {
  try {
    std::string copy(text);
    settings.destinationPath.swap(copy);
  } catch (const std::bad_alloc&) {
    ShowErrorBox(BoxOwner::MainWindow, SystemErrorText(ErrorCodeFromErrno(ENOMEM)));
    throw;
  }
}

}  // namespace vqu
