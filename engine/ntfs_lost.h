#pragma once
// The NTFS driver's part of the search for lost volumes: NTFS boot sectors, the copy at a volume's end
// marking its volume, and for a volume whose copy was never seen, the first records of its MFT.

#include <memory>

#include "engine/lost_finder.h"

namespace vqu {

std::unique_ptr<LostFinder> MakeNtfsLostFinder(LostSearch& search);

}  // namespace vqu
