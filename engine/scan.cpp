#include <new>

#include "engine/cluster_use.h"
#include "engine/file_system.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "platform/ports.h"

namespace vqu {

namespace {

// Works out the recoverable share of every deleted file the walk left without one.
void EstimateRecoverable(ScanSession& s, const FileSystemDriver& driver) {
  if (driver.recoverable == nullptr || s.tree.root == nullptr) return;
  LoadClusterUse(s);
  if (s.clusterUse.Empty()) return;
  WalkChain(s.tree.root->firstChild, [&](NODE& node) {
    if (!s.job.GoesOn()) return WalkStep::Stop;
    if (!node.IsLive() && !node.IsFolder() && node.Recoverable() == RECOVERABLE_UNKNOWN) {
      s.tree.SetRecoverable(node, driver.recoverable(s, s.clusterUse, node));
    }
    return WalkStep::Continue;
  });
}

}  // namespace

void LoadClusterUse(ScanSession& s) {
  const FileSystemDriver* driver = DriverOf(s);
  if (!s.estimatesRecoverable || !s.clusterUse.Empty() || driver == nullptr || driver->clusterUse == nullptr) return;
  try {
    s.clusterUse = driver->clusterUse(s);
  } catch (const std::bad_alloc&) {
    // Without the map the files only go without their shares; the scan goes on.
    s.clusterUse = {};
  }
}

int ScanVolume(ScanSession& s, int scanKind, JobWindow* progressWindow) {
  const FileSystemDriver* driver = DriverOf(s);
  if (driver == nullptr) {
    s.tree.Release();
    return s.job.runFlag.load();
  }
  s.tree.Start(driver->rootId(s.volume));
  s.clusterUse = {};
  bool ended = false;
  try {
    driver->scan(s, scanKind, progressWindow);
  } catch (const UserAbort&) {
    // A fatal read ended the walk; the scan keeps what it found.
    ended = true;
  } catch (const std::bad_alloc&) {
    // Out of memory ends the walk too: what was linked so far stays, and the scan ends as stopped.
    ShowOutOfMemoryBox();
    s.job.runFlag = 0;
  }
  // Adoption is idempotent, so it also runs after an aborted walk: a placeholder left outside the tree
  // would lose its subtree.
  s.tree.AdoptOrphans();
  s.tree.ReleaseIndex();
  // After a fatal read the medium is not read again (its error was shown once).
  if (!ended && s.estimatesRecoverable) {
    try {
      EstimateRecoverable(s, *driver);
    } catch (const UserAbort&) {
      // A fatal read leaves the remaining files without a share.
    }
  }
  s.clusterUse = {};
  return s.job.runFlag.load();
}

}  // namespace vqu
