#include "engine/session.h"

#include "engine/content.h"
#include "engine/lost_search.h"

void ScanSession::Reset() {
  source.reset();
  ReleaseMftRuns(*this);
  ReleaseLostVolumes(*this);
  tree.Release();
  ReleasePreview(*this);
  volume = VOLUME{};
}
