#include <new>

#include "engine/fat_scan.h"
#include "engine/node.h"
#include "engine/ntfs_scan.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/ports.h"

namespace {

std::uint32_t RootIdFor(std::uint8_t fsType) {
  switch (fsType) {
    case FS_FAT16:
      return 1;
    case FS_FAT32:
      return 2;
    default:
      return mft::ROOT_RECORD;
  }
}

void ScanFat(ScanSession& s, int scanKind, JobWindow* window) {
  if (scanKind == SCAN_LOGICAL_DRIVE) {
    s.tree.filesFound = 0;
    s.tree.filesVisited = 0;
    WalkFatFolder(s, s.tree.root, window, WALK_VERIFY);
    s.tree.AdoptOrphans();
    // Folders whose parent entry is gone are found by their "." and ".." entries, as on a lost volume.
    AddOrphanFolders(s, nullptr);
    return;
  }
  SweepFatClusters(s, window);
  s.tree.AdoptOrphans();
  s.tree.filesFound = 0;
  s.tree.filesVisited = 0;
  // The merge walk names the swept folders and makes no placeholders, so no second adoption.
  WalkFatFolder(s, s.tree.root, window, WALK_MERGE);
}

}  // namespace

int ScanVolume(ScanSession& s, int scanKind, JobWindow* progressWindow) {
  s.tree.Start(RootIdFor(s.volume.fsType));
  try {
    if (s.volume.fsType == FS_FAT16 || s.volume.fsType == FS_FAT32) {
      ScanFat(s, scanKind, progressWindow);
    } else {
      SweepMft(s, progressWindow);
    }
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
