#pragma once
// One open source and everything the engine knows of it: the read-only handle, the recognised volume,
// the MFT's run list, the lost volumes a search kept, the found tree, the preview buffer and the job
// control. The engine keeps nothing of a source elsewhere, so two sessions work side by side on two
// threads; one session is used by one job at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cluster_use.h"
#include "engine/file_system.h"
#include "engine/mft.h"
#include "engine/mft_map.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/source.h"

namespace vqu {

struct ScanSession {
  // Kernel device name ("sda1") opened under /dev, or a path (starting with "/") opened as it is.
  std::string label;
  // What the volume is read from; null while nothing is open.
  std::shared_ptr<const Source> source;
  // errno of the last failed OpenVolume, so a front end can explain a lack of rights.
  int lastOpenError = 0;
  // Why the last failed OpenVolume could not read a disk-image container, naming the file; empty otherwise.
  std::string lastOpenProblem;
  VOLUME volume;
  // NTFS: the MFT's own run list and the records it holds.
  RunList mftRuns;
  std::uint64_t mftRecordTotal = 0;
  MftMapCache mftMap;
  // The volumes the last search kept, in the order found ("Lost logical drive 0", 1, ...). Each counts
  // its startSector and backupBootSector in the searched disk's sectors (diskSectorSize), the rest in
  // its own.
  std::vector<VOLUME> lostVolumes;
  // The disk the last search read: a chosen lost volume's source is a window on it.
  std::shared_ptr<const Source> lostDisk;
  // The file systems this session reads (FileSystemDriver); a volume's driver is the one that reads
  // volume.fsType.
  std::span<const FileSystemDriver> drivers = BuiltInDrivers();
  FoundTree tree;
  // The file the browser previews: its bytes (whole clusters and a spare one) and its length.
  std::vector<std::uint8_t> previewData;
  std::uint64_t previewLength = 0;
  JobControl job;
  // Whether a scan works out each deleted file's recoverable share afterwards (a command that only copies
  // needs none, and saves the reads).
  bool estimatesRecoverable = true;
  // While a scan runs: which clusters live files claim (LoadClusterUse), for the recoverable shares.
  ClusterUse clusterUse;

  // Closes the source and forgets the volume, its run list, the lost volumes and the tree.
  void Reset();
  // Bytes of the source, 0 when none is open or its size is unknown.
  std::uint64_t SourceBytes() const { return source ? source->Size() : 0; }
};

// Makes `reader` read the volume `s` has open: the same source, volume and MFT run list, without the tree,
// the lost volumes or the job. Copies through `reader` run beside a job of `s` on another thread.
void ShareVolume(const ScanSession& s, ScanSession& reader);

class JobWindow;

// Builds the tree of the volume in s.volume into s.tree, with the logical-drive or the lost-partition
// path, and, when s.estimatesRecoverable, the recoverable share of every deleted file. Progress goes to
// `progressWindow` (may be null). Returns the run flag.
int ScanVolume(ScanSession& s, int scanKind, JobWindow* progressWindow);
// Reads s.clusterUse through the volume's driver once per scan, when the session estimates recoverable
// shares; a driver calls it before its walk to work out shares from the entries it has in hand. The scan
// works out the rest afterwards and releases the map.
void LoadClusterUse(ScanSession& s);

}  // namespace vqu
