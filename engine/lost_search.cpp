#include "engine/lost_search.h"

void ReleaseLostVolumes() {
  g_lostVolumes.clear();
  g_lostVolumes.shrink_to_fit();
}
