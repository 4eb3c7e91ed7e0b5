/*
 * Empties a session, or readies a second one to read the same open volume.
 */
#include "engine/session.h"

#include "engine/content.h"
#include "engine/lost_search.h"

namespace vqu {

void ShareVolume(const ScanSession& s, ScanSession& reader) {
  // Must come first, as it clears the source and volume copied below.
  reader.Reset();
  reader.label = s.label;
  // Shared ownership keeps the source alive for `reader` after `s` is reset.
  reader.source = s.source;
  reader.volume = s.volume;
  reader.mftRuns = s.mftRuns;
  reader.mftRecordTotal = s.mftRecordTotal;
  reader.drivers = s.drivers;
  reader.estimatesRecoverable = false;
}

void ScanSession::Reset() {
  source.reset();
  ReleaseMftRuns(*this);
  ReleaseLostVolumes(*this);
  tree.Release();
  ReleasePreview(*this);
  volume = VOLUME{};
}

}  // namespace vqu
