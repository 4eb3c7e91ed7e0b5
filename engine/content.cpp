#include "engine/content.h"

#include "engine/volume.h"

// Placeholder until the content reader lands.
int CopyFatFile(const NODE&, int) { return 1; }
int CopyNtfsFile(const NODE&, int) { return 0; }
int CopyFoundFile(const NODE& node, int output) {
  return g_volume.fsType == FS_FAT16 || g_volume.fsType == FS_FAT32 ? CopyFatFile(node, output)
                                                                     : CopyNtfsFile(node, output);
}
bool LoadPreview(const NODE&) { return false; }
void ReleasePreview() {
  g_previewData.clear();
  g_previewData.shrink_to_fit();
  g_previewLength = 0;
}
