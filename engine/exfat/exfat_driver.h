#pragma once
// The exFAT driver's copy, preview and recoverable share, for the driver table.

#include <cstdint>

class ClusterUse;
struct ExfatExtent;
class CopyTarget;
struct NODE;
struct ScanSession;

// Copies a found file from the extent its stream extension gives, zeros past its valid data length; 0
// when the stream extension cannot be read.
int CopyExfatFile(ScanSession& s, const NODE& node, CopyTarget& copy);
bool PreviewExfatFile(ScanSession& s, const NODE& node);
// The share of a deleted file's clusters, as its copy reads them, that the allocation bitmap shows free:
// from its stream extension on the disk, or from one in hand (`extent`, for a file of `size` bytes).
std::uint8_t ExfatRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node);
std::uint8_t ExfatExtentRecoverable(ScanSession& s, const ClusterUse& use, const ExfatExtent& extent,
                                    std::uint64_t size);
