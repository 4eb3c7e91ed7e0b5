/*
 * Pairs each fuzz body with its folder name in one constant table.
 */
#include "fuzz/fuzz_targets.h"

#include <array>

namespace vqu {

std::span<const FuzzTarget> FuzzTargets() {
  // Static because the returned span points into it; a count above the entries listed would add
  // null run pointers.
  static constexpr std::array<FuzzTarget, 8> targets = {{
      {"boot_sector", FuzzBootSector},
      {"fat_entries", FuzzFatEntries},
      {"exfat_entries", FuzzExfatEntries},
      {"mft_record", FuzzMftRecord},
      {"decode_runs", FuzzDecodeRuns},
      {"attribute_list", FuzzAttributeList},
      {"lznt1", FuzzLznt1},
      {"image", FuzzImage},
  }};
  return targets;
}

}  // namespace vqu
