#include "cli/source.h"

#include "cli/progress_bar.h"

#include <cerrno>
#include <cstdio>

#include "engine/node.h"
#include "engine/volume.h"
#include "platform/ports.h"

bool OpenAndRecognize(std::string_view source) {
  ResetVolumeState();
  g_sourceLabel = std::string(source);
  if (!OpenVolume()) {
    if (g_lastOpenError == EACCES || g_lastOpenError == EPERM) {
      std::fprintf(stderr, "Reading a device needs root rights: run vqu as root.\n");
    }
    return false;
  }
  PrepareLogicalDrive(DescribeOpenSource());
  if (!RecognizeVolume()) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_OPEN_FAILED);
    return false;
  }
  return true;
}

int ScanWithProgress(int scanKind) {
  TerminalProgress progress("Scanning");
  return ScanVolume(scanKind, &progress);
}
