#include <new>

#include "engine/file_system.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/ports.h"

int ScanVolume(ScanSession& s, int scanKind, JobWindow* progressWindow) {
  const FileSystemDriver* driver = DriverOf(s);
  if (driver == nullptr) {
    s.tree.Release();
    return s.job.runFlag.load();
  }
  s.tree.Start(driver->rootId(s.volume));
  try {
    driver->scan(s, scanKind, progressWindow);
  } catch (const UserAbort&) {
    // A fatal read ended the walk; the scan keeps what it found.
  } catch (const std::bad_alloc&) {
    // Out of memory ends the walk too: what was linked so far stays, and the scan ends as stopped.
    ShowOutOfMemoryBox();
    s.job.runFlag = 0;
  }
  // Adoption is idempotent, so it also runs after an aborted walk: a placeholder left outside the tree
  // would lose its subtree.
  s.tree.AdoptOrphans();
  s.tree.ReleaseIndex();
  return s.job.runFlag.load();
}
