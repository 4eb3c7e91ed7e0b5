#pragma once
// The exFAT driver's copy, recoverable share and part of the lost-volume search, for the driver
// table.

#include <cstdint>
#include <memory>

namespace vqu {

class ClusterUse;
struct ExfatExtent;
class CopyTarget;
class LostFinder;
struct LostSearch;
struct NODE;
struct ScanSession;

// Copies a found file from the extent its stream extension gives, zeros past its valid data length; 0
// when the stream extension cannot be read.
int CopyExfatFile(ScanSession& s, const NODE& node, CopyTarget& copy);
// The share of a deleted file's clusters, as its copy reads them, that the allocation bitmap shows free:
// from its stream extension on the disk, or from one in hand (`extent`, for a file of `size` bytes).
std::uint8_t ExfatRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node);
std::uint8_t ExfatExtentRecoverable(ScanSession& s, const ClusterUse& use, const ExfatExtent& extent,
                                    std::uint64_t size);

// exFAT boot sectors found by the search for lost volumes: a volume of its own, confirmed by its boot
// region's checksum and by the FAT it places, or the copy in a listed volume's backup boot region.
std::unique_ptr<LostFinder> MakeExfatLostFinder(LostSearch& search);

}  // namespace vqu
