#pragma once
// The exFAT driver's copy and preview, for the driver table.

#include <cstdint>

class CopyTarget;
struct NODE;
struct ScanSession;

// Copies a found file from the extent its stream extension gives, zeros past its valid data length; 0
// when the stream extension cannot be read.
int CopyExfatFile(ScanSession& s, const NODE& node, CopyTarget& copy);
bool PreviewExfatFile(ScanSession& s, const NODE& node);
