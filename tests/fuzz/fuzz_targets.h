#pragma once
// The bodies of the fuzz targets. Each libFuzzer main in tests/fuzz/ calls one of them, and the replay
// test (tests/unit/fuzz_regressions_test.cpp) feeds them every seed and every kept crash input, so a
// fault a fuzzer once found stays covered by plain test runs.
//
// A body takes any bytes, drives the engine with them and returns 0. It resets the engine's global
// state before and after, shows no message box, and aborts (with a line on standard error) when an
// invariant of the code under test does not hold, so the fuzzer records the input as a crash.

#include <cstdint>
#include <span>
#include <string_view>

namespace vqu {

using FuzzInput = std::span<const std::uint8_t>;

// Boot-sector tests, geometry fill (drive and lost-search paths) and recognition of an image made of
// the sector.
int FuzzBootSector(FuzzInput input);
// Directory entries and cluster chains: a hand-made FAT volume whose FAT and data area come from the
// input, walked in verify or merge mode, plus chains from every low cluster.
int FuzzFatEntries(FuzzInput input);
// exFAT entry sets: a hand-made exFAT volume whose FAT and cluster heap come from the input, walked,
// its files copied, the heap parsed as one folder and as sets at every entry.
int FuzzExfatEntries(FuzzInput input);
// One MFT record: the check with its fixups, then the parse of a checked base record.
int FuzzMftRecord(FuzzInput input);
// A mapping-pairs array, the MFT record mapping over it, and plain and compressed copies of its runs.
int FuzzDecodeRuns(FuzzInput input);
// A small MFT made of the input's records: the MFT's own run list (attribute list and extension
// records), the attribute lists of every record, the sweep and the copy of every found file.
int FuzzAttributeList(FuzzInput input);
// LZNT1 decompression of one unit into an output of a chosen capacity.
int FuzzLznt1(FuzzInput input);
// A whole image described by patches on a zero image: recognition, scan (logical drive or lost
// partition), lost-partition search, copy and preview of every found file.
int FuzzImage(FuzzInput input);

struct FuzzTarget {
  std::string_view name;  // the folder name under tests/fuzz/corpus and tests/fuzz/regressions
  int (*run)(FuzzInput input);
};

// Every target, by name.
std::span<const FuzzTarget> FuzzTargets();

}  // namespace vqu
