#include "engine/ntfs_scan.h"

#include "engine/run_flag.h"

// Placeholder until the MFT sweep lands.
int SweepMft(JobWindow*) { return g_runFlag.load(); }
int ParseMftRecord(RecordBytes, NODE&) { return 0; }
int NameFromExtension(const ListEntry&, NODE&) { return 0; }
int SizeFromExtension(const ListEntry&, NODE&) { return 0; }
int ScanListClusters(const RunList&, NODE&) { return 0; }
