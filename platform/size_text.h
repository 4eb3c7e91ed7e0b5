#pragma once
// Byte counts as the user reads them. The wizard's dialogs and vqu share these rules, so both show a
// drive or a selection the same way.

#include <cstdint>
#include <string>

namespace vqu {

// "%-.2f KB" of n / 1,024 below 1,048,576 bytes, "%-.2f MB" of n / 2^20 below 2^30, else "%-.2f GB" of
// n / 2^30 ("1024.00 KB", "1.00 MB", "1.00 GB").
std::string SizeText(std::uint64_t bytes);

// The drive list's variant: below 1,048,576 bytes the kilobytes are whole (bytes >> 10), so 5,000 bytes
// read "4.00 KB"; MB and GB as SizeText.
std::string WholeKilobyteSizeText(std::uint64_t bytes);

}  // namespace vqu
