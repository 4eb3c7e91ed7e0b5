/*
 * Translates between record numbers of the MFT and sectors of the volume. The constructor turns
 * the run list into pieces, stretches of the MFT's byte stream that lie on consecutive sectors,
 * sorted by their offset in the stream. Lookups and reads search those pieces. MftMap::Of keeps
 * one map in the session and rebuilds it when the runs or the volume's geometry change, so callers
 * fetch it there for each use.
 */
#include "engine/mft_map.h"

#include <algorithm>
#include <limits>
#include <map>

#include "engine/session.h"
#include "engine/volume.h"

namespace vqu {

namespace {

// Record numbers are 32-bit wherever a record is named (file references, node ids).
constexpr std::uint64_t MAX_RECORDS = std::uint64_t{1} << 32;

// The first sector past what the volume and the medium hold (an unknown size bounds nothing).
std::uint64_t MappableEnd(const ScanSession& s) {
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
  if (s.volume.totalSectors != 0) end = s.volume.totalSectors;
  if (const std::uint64_t mediumSectors = MediumSectors(s.volume, s.SourceBytes()); mediumSectors != 0) {
    end = std::min(end, mediumSectors);
  }
  return end;
}

// Cluster ranges [first, last) taken by earlier runs, merged.
class TakenClusters {
 public:
  // Calls `fresh(first, last)` for each part of [first, last) not taken yet, in order, then takes it.
  template <typename Fresh>
  void Take(std::uint64_t first, std::uint64_t last, Fresh&& fresh) {
    std::uint64_t at = first;
    auto it = taken_.upper_bound(first);
    // The range that starts at or before `first` matters here only if it reaches past it.
    if (it != taken_.begin() && std::prev(it)->second > first) --it;
    for (; it != taken_.end() && it->first < last; ++it) {
      // The gap before this range is new. With [10, 20) taken, Take(5, 25) reports [5, 10) and
      // [20, 25), then keeps the single range [5, 25).
      if (it->first > at) fresh(at, it->first);
      at = std::max(at, it->second);
    }
    if (at < last) fresh(at, last);
    // Merge [first, last) with every range it touches.
    std::uint64_t from = first;
    std::uint64_t to = last;
    it = taken_.upper_bound(first);
    // Unlike the search above, this also accepts a range that ends exactly at `first`, so that
    // adjacent ranges become one.
    if (it != taken_.begin() && std::prev(it)->second >= first) --it;
    while (it != taken_.end() && it->first <= last) {
      from = std::min(from, it->first);
      to = std::max(to, it->second);
      it = taken_.erase(it);
    }
    taken_.emplace(from, to);
  }

 private:
  // Start to end of each range; Take keeps them disjoint, which lets it look back at no more than
  // one earlier range.
  std::map<std::uint64_t, std::uint64_t> taken_;
};

}  // namespace

// Walks the runs in stream order and gives each cluster to the first run that claims it, so that a
// sector belongs to one record at most. Unusable geometry leaves the map empty, and lookups then
// find nothing.
MftMap::MftMap(const ScanSession& s, const RunList& runs)
    : recordBytes_(s.volume.mftRecordSize), bytesPerSector_(s.volume.bytesPerSector) {
  const std::uint64_t sectorsPerCluster = s.volume.sectorsPerCluster;
  if (recordBytes_ == 0 || bytesPerSector_ == 0 || sectorsPerCluster == 0 || recordBytes_ % bytesPerSector_ != 0) {
    return;
  }
  const std::uint64_t bytesPerCluster = sectorsPerCluster * bytesPerSector_;
  const std::uint64_t streamEnd = MAX_RECORDS * recordBytes_;
  const std::uint64_t end = MappableEnd(s);
  // The clusters of the volume that lie below `end`.
  const std::uint64_t clusterEnd = end / sectorsPerCluster;
  TakenClusters taken;
  std::uint64_t vcn = 0;
  for (const Run& run : runs) {
    // Stops before the offsets can pass the last record number or overflow. With 1024-byte records
    // and 4096-byte clusters that is at VCN 2^30.
    if (vcn >= streamEnd / bytesPerCluster) break;
    const std::uint64_t first = run.lcn;
    // Holes and runs outside the volume add no piece, but the VCN still advances below, so the
    // records after them keep their numbers.
    if (!run.IsSparse() && first < clusterEnd) {
      const std::uint64_t last = first + std::min<std::uint64_t>(run.clusters, clusterEnd - first);
      taken.Take(first, last, [&](std::uint64_t from, std::uint64_t to) {
        // The stream offset moves along with the part that is new: if a run at VCN 50 starts at
        // LCN 100 and its first 4 clusters are taken, the piece starts at VCN 54 and LCN 104.
        AddPiece((vcn + (from - first)) * bytesPerCluster, from * sectorsPerCluster, (to - from) * bytesPerCluster);
      });
    }
    vcn += run.clusters;
  }
  // Nothing past the last record number.
  while (!pieces_.empty() && pieces_.back().offset >= streamEnd) pieces_.pop_back();
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    last.bytes = std::min(last.bytes, streamEnd - last.offset);
  }
}

// Offsets must arrive in rising order, because FirstPieceAfter does a binary search over the
// pieces.
void MftMap::AddPiece(std::uint64_t offset, std::uint64_t sector, std::uint64_t bytes) {
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    // One piece for what lies on consecutive sectors and follows in the stream.
    if (last.offset + last.bytes == offset && last.sector + last.bytes / bytesPerSector_ == sector) {
      last.bytes += bytes;
      return;
    }
  }
  pieces_.push_back({offset, sector, bytes});
}

// The reference points into the session's cache and is valid until a later call finds a change and
// rebuilds the map.
const MftMap& MftMap::Of(ScanSession& s) {
  MftMapCache& cache = s.mftMap;
  const MftMapCache::Geometry geometry{MappableEnd(s), s.volume.bytesPerSector, s.volume.sectorsPerCluster,
                                       s.volume.mftRecordSize};
  if (!cache.map || !(cache.geometry == geometry) || cache.runs != s.mftRuns) {
    // The old map goes first: if building the new one throws, the next call finds none and tries
    // again.
    cache.map.reset();
    cache.runs = s.mftRuns;
    cache.geometry = geometry;
    cache.map.emplace(s, s.mftRuns);
  }
  return *cache.map;
}

// Finds the first piece that ends after `offset`. It may contain the offset or start beyond it, so
// callers compare its start; the result equals the piece count if there is none.
std::size_t MftMap::FirstPieceAfter(std::uint64_t offset) const {
  const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                   [](std::uint64_t at, const Piece& p) { return at < p.offset + p.bytes; });
  return static_cast<std::size_t>(it - pieces_.begin());
}

bool MftMap::Mapped(std::uint64_t offset, std::uint64_t length) const {
  std::uint64_t at = offset;
  const std::uint64_t end = offset + length;
  if (end < offset) return false;
  for (std::size_t i = FirstPieceAfter(offset); at < end; ++i) {
    // A piece that starts after the point reached leaves a gap, and the range is then not fully
    // mapped.
    if (i >= pieces_.size() || pieces_[i].offset > at) return false;
    at = pieces_[i].offset + pieces_[i].bytes;
  }
  return true;
}

// Gives the sector of the first byte. The rest of the record may lie in another piece, so its
// content should be read through Read, not straight on from this sector.
std::optional<std::uint64_t> MftMap::RecordSector(std::uint64_t number) const {
  if (recordBytes_ == 0 || number >= MAX_RECORDS) return std::nullopt;
  const std::uint64_t offset = number * recordBytes_;
  if (!Mapped(offset, recordBytes_)) return std::nullopt;
  const Piece& piece = pieces_[FirstPieceAfter(offset)];
  return piece.sector + (offset - piece.offset) / bytesPerSector_;
}

std::optional<std::uint64_t> MftMap::RecordAt(std::uint64_t sector) const {
  for (const Piece& piece : pieces_) {
    // The first test keeps the subtraction from wrapping for sectors before the piece.
    if (sector < piece.sector || sector - piece.sector >= piece.bytes / bytesPerSector_) continue;
    const std::uint64_t offset = piece.offset + (sector - piece.sector) * bytesPerSector_;
    // Only the first sector of a record counts. With 1024-byte records on 512-byte sectors and a
    // piece from sector 2000 at offset 0, sector 2006 is record 3 and sector 2007 is none.
    if (offset % recordBytes_ == 0) return offset / recordBytes_;
  }
  return std::nullopt;
}

// Bytes of `out` that no piece covers are left as they were and do not make the read fail; callers
// that need the whole range ask Mapped first. Offset and size must be multiples of the sector
// size.
bool MftMap::Read(ScanSession& s, std::uint64_t offset, std::span<std::uint8_t> out) const {
  const std::uint64_t end = offset + out.size();
  for (std::size_t i = FirstPieceAfter(offset); i < pieces_.size() && pieces_[i].offset < end; ++i) {
    const Piece& piece = pieces_[i];
    const std::uint64_t from = std::max(offset, piece.offset);
    const std::uint64_t to = std::min(end, piece.offset + piece.bytes);
    const auto target = out.subspan(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from));
    if (!ReadSectors(s, target, piece.sector + (from - piece.offset) / bytesPerSector_)) return false;
  }
  return true;
}

bool ReadMftRecord(ScanSession& s, std::uint64_t number, std::vector<std::uint8_t>& record) {
  const MftMap& map = MftMap::Of(s);
  const std::uint64_t size = map.RecordBytes();
  // Tested before the buffer is touched, so an unmapped record leaves the caller's buffer as it
  // was.
  if (size == 0 || number >= MAX_RECORDS || !map.Mapped(number * size, size)) return false;
  record.assign(static_cast<std::size_t>(size), 0);
  if (!map.Read(s, number * size, record)) return false;
  return CheckMftRecord(record, static_cast<std::uint32_t>(size), s.volume.bytesPerSector);
}

// Going through the map brings in both parts of a record that is split between two pieces. A
// sector that starts no mapped record is read as one contiguous record.
bool ReadRecordAtSector(ScanSession& s, std::uint64_t sector, std::vector<std::uint8_t>& record) {
  if (const std::optional<std::uint64_t> number = MftMap::Of(s).RecordAt(sector)) {
    return ReadMftRecord(s, *number, record);
  }
  return ReadCheckedRecord(s, sector, record);
}

}  // namespace vqu
