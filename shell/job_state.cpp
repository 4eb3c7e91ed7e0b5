/*
 * Empties the three shared texts and clears the after-scan flag; session, save settings and
 * selection stay.
 */
#include "shell/job_state.h"

namespace vqu {

void ResetJobState() {
  g_sourceFileSystem.clear();
  g_sizeText.clear();
  g_burnerName.clear();
  g_resultsFromScan = 0;
}

}  // namespace vqu
