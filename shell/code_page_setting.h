#pragma once
// The OEM code page that the 8.3 names of FAT volumes are decoded from, as the wizard's user chooses it
// on the drive selection page: the code pages offered, and the choice kept in the program's settings.

#include <QString>
#include <vector>

namespace vqu {

struct OemCodePageChoice {
  unsigned codePage = 0;
  QString text;  // "850 (Western European)"
};

// The OEM code pages of DOS and Windows that this system can decode, 437 first.
std::vector<OemCodePageChoice> OfferedOemCodePages();

// The kept choice: 437 when none is kept, or when the kept value is not a code page offered here.
unsigned SavedOemCodePage();
void SaveOemCodePage(unsigned codePage);

}  // namespace vqu
