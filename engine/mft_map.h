#pragma once
// The MFT as one stream of records laid over its run list. A record lies at record number x record
// size in that stream, whatever the runs: with clusters smaller than records a record straddles two
// runs and is read from both. A region the run list names a second time (damage) is read once, at its
// first place; the second place reads as a hole. Nothing past the volume or the medium is mapped, and
// the stream ends at the last record number a file reference can name.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/mft.h"

namespace vqu {

struct ScanSession;

class MftMap {
 public:
  // One mapped stretch of the stream: `bytes` bytes from stream offset `offset`, on the handle from
  // sector `sector` on.
  struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t sector = 0;
    std::uint64_t bytes = 0;
  };

  // The map of `runs` with the geometry of s.volume and the size of s.source.
  MftMap(const ScanSession& s, const RunList& runs);
  // The map of s.mftRuns, kept in the session and built again only when the runs or the geometry changed.
  static const MftMap& Of(ScanSession& s);

  // Mapped pieces in stream order; consecutive pieces may follow each other without a gap.
  const std::vector<Piece>& Pieces() const { return pieces_; }
  std::uint64_t RecordBytes() const { return recordBytes_; }

  // The sector of a record's first byte, when every byte of the record is mapped.
  std::optional<std::uint64_t> RecordSector(std::uint64_t number) const;
  // The record whose first byte lies at `sector`, if the map places one there.
  std::optional<std::uint64_t> RecordAt(std::uint64_t sector) const;
  // True when every byte of [offset, offset + length) is mapped.
  bool Mapped(std::uint64_t offset, std::uint64_t length) const;
  // Reads the mapped bytes of [offset, offset + out.size()) into `out`; bytes not mapped are left as
  // they are. False when the job was stopped during a retry. May throw UserAbort.
  bool Read(ScanSession& s, std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  // Index of the first piece that ends after `offset`.
  std::size_t FirstPieceAfter(std::uint64_t offset) const;
  void AddPiece(std::uint64_t offset, std::uint64_t sector, std::uint64_t bytes);

  std::vector<Piece> pieces_;
  std::uint64_t recordBytes_ = 0;
  std::uint64_t bytesPerSector_ = 0;
};

// Reads MFT record `number` through the map of s.mftRuns and checks it; false when any byte of it is
// not mapped or the check fails. May throw UserAbort.
bool ReadMftRecord(ScanSession& s, std::uint64_t number, std::vector<std::uint8_t>& record);
// Reads the record that starts at `sector`: through the map when the map places a record there (so a
// record that straddles two runs is read whole), else as one stretch of sectors. May throw UserAbort.
bool ReadRecordAtSector(ScanSession& s, std::uint64_t sector, std::vector<std::uint8_t>& record);

// A session's map and what it was built from: the runs, and the geometry besides them.
struct MftMapCache {
  struct Geometry {
    std::uint64_t end = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t recordBytes = 0;
    bool operator==(const Geometry&) const = default;
  };
  RunList runs;
  Geometry geometry;
  std::optional<MftMap> map;
};

}  // namespace vqu
