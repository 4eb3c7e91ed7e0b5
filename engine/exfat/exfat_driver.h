#pragma once
// The exFAT driver's copy, preview and recoverable share, for the driver table.

#include <cstdint>

class ClusterUse;
class CopyTarget;
struct NODE;
struct ScanSession;

// Copies a found file from the extent its stream extension gives, zeros past its valid data length; 0
// when the stream extension cannot be read.
int CopyExfatFile(ScanSession& s, const NODE& node, CopyTarget& copy);
bool PreviewExfatFile(ScanSession& s, const NODE& node);
// The share of a deleted file's clusters, as its copy reads them, that the allocation bitmap shows free.
std::uint8_t ExfatRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node);
