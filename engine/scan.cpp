#include <new>

#include "engine/fat_scan.h"
#include "engine/node.h"
#include "engine/ntfs_scan.h"
#include "engine/run_flag.h"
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

void ScanFat(int scanKind, JobWindow* window) {
  if (scanKind == SCAN_LOGICAL_DRIVE) {
    g_filesFound = 0;
    g_filesVisited = 0;
    WalkFatFolder(g_rootNode, window, WALK_VERIFY);
    AdoptOrphans();
    // Folders whose parent entry is gone are found by their "." and ".." entries, as on a lost volume.
    AddOrphanFolders(nullptr);
    return;
  }
  SweepFatClusters(window);
  AdoptOrphans();
  g_filesFound = 0;
  g_filesVisited = 0;
  // The merge walk names the swept folders and makes no placeholders, so no second adoption.
  WalkFatFolder(g_rootNode, window, WALK_MERGE);
}

}  // namespace

int ScanVolume(int scanKind, JobWindow* progressWindow) {
  StartTree(RootIdFor(g_volume.fsType));
  try {
    if (g_volume.fsType == FS_FAT16 || g_volume.fsType == FS_FAT32) {
      ScanFat(scanKind, progressWindow);
    } else {
      SweepMft(progressWindow);
    }
  } catch (const UserAbort&) {
    // A fatal read ended the walk; the scan keeps what it found.
  } catch (const std::bad_alloc&) {
    // Out of memory ends the walk too: what was linked so far stays, and the scan ends as stopped.
    ShowOutOfMemoryBox();
    g_runFlag = 0;
  }
  // Adoption is idempotent, so it also runs after an aborted walk: a placeholder left outside the tree
  // would lose its subtree.
  AdoptOrphans();
  ReleaseNodeIndex();
  return g_runFlag.load();
}
