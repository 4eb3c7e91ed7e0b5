// Velquor Undelete, the wizard.

#include <QApplication>

#include "platform/ports.h"
#include "shell/app.h"
#include "shell/qt_ports.h"
#include "shell/wizard.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QtMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  // The result browser sets its runner here; until then the processing dialog ends after its job.
  SetResultBrowserRunner({});
  {
    CVelquorDeletedFileRecoveryApp app;
    app.InitInstance();
  }
  SetMessageBoxes(nullptr);
  return 0;
}
