#include "shell/job_state.h"

void ResetJobState() {
  g_sourceFileSystem.clear();
  g_sizeText.clear();
  g_burnerName.clear();
  g_resultsFromScan = 0;
}
