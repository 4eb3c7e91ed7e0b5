#pragma once
// Opening a source for the commands: the same steps as the drive selection, without a window.

#include <string>
#include <string_view>

// Opens `source` read-only, describes it and recognises its boot sector into g_volume. Errors go to
// the message boxes (standard error); returns false when the source cannot be scanned.
bool OpenAndRecognize(std::string_view source);

// Scans the volume in g_volume (already recognised) with the logical-drive or lost-partition path.
// Shows a progress bar on standard error when it is a terminal. Returns the run flag.
int ScanWithProgress(int scanKind);
