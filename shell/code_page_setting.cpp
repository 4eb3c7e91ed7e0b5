/*
 * Supplies the code pages the user can choose from and keeps the choice in the program's settings.
 * A page is offered only when it stands in the fixed table and the engine reports that it can
 * decode it. The kept value is tested against both conditions when it is read, not when it is
 * written.
 */
#include "shell/code_page_setting.h"

#include <QSettings>
#include <algorithm>
#include <array>

#include "engine/oem_names.h"
#include "shell/window_memory.h"

namespace vqu {

namespace {

const char* const CODE_PAGE_KEY = "names/oemCodePage";

struct KnownCodePage {
  unsigned codePage;
  const char* language;
};

// The OEM code pages DOS and Windows wrote 8.3 names in.
constexpr std::array<KnownCodePage, 21> KNOWN_CODE_PAGES = {{
    {437, "United States"},
    {737, "Greek"},
    {775, "Baltic"},
    {850, "Western European"},
    {852, "Central European"},
    {855, "Cyrillic"},
    {857, "Turkish"},
    {858, "Western European with euro"},
    {860, "Portuguese"},
    {861, "Icelandic"},
    {862, "Hebrew"},
    {863, "French Canadian"},
    {864, "Arabic"},
    {865, "Nordic"},
    {866, "Russian"},
    {869, "Modern Greek"},
    {874, "Thai"},
    {932, "Japanese"},
    {936, "Simplified Chinese"},
    {949, "Korean"},
    {950, "Traditional Chinese"},
}};

bool Offered(unsigned codePage) {
  return std::any_of(KNOWN_CODE_PAGES.begin(), KNOWN_CODE_PAGES.end(),
                     [codePage](const KnownCodePage& known) { return known.codePage == codePage; }) &&
         OemCodePageAvailable(codePage);
}

}  // namespace

std::vector<OemCodePageChoice> OfferedOemCodePages() {
  std::vector<OemCodePageChoice> choices;
  for (const KnownCodePage& known : KNOWN_CODE_PAGES) {
    // Skipping keeps the table's order, which is the order the user sees.
    if (!OemCodePageAvailable(known.codePage)) continue;
    choices.push_back(
        {known.codePage, QStringLiteral("%1 (%2)").arg(known.codePage).arg(QLatin1String(known.language))});
  }
  return choices;
}

unsigned SavedOemCodePage() {
  bool number = false;
  const unsigned kept = ProgramSettings()->value(QLatin1String(CODE_PAGE_KEY)).toUInt(&number);
  // A missing or non-numeric setting clears the flag; a page kept earlier that can no longer be
  // decoded fails Offered. Both end in the default instead of reaching the decoder.
  return number && Offered(kept) ? kept : DEFAULT_OEM_CODE_PAGE;
}

void SaveOemCodePage(unsigned codePage) { ProgramSettings()->setValue(QLatin1String(CODE_PAGE_KEY), codePage); }

}  // namespace vqu
