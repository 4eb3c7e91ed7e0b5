// Velquor Undelete, the wizard.

#include <QApplication>

#include "browser/data_found_dialog.h"
#include "browser/saving/input_name.h"
#include "platform/details_box.h"
#include "platform/ports.h"
#include "shell/app.h"
#include "shell/job_state.h"
#include "shell/qt_details_box.h"
#include "shell/qt_ports.h"
#include "shell/wizard.h"

namespace vqu {

// QApplication comes first because widgets need it. The boxes and the rename prompt are locals
// reached through global pointers, so they are registered before the wizard runs and unregistered
// before they go out of scope.
int RunProgram(int argc, char** argv) {
  QApplication application(argc, argv);
  QtMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  SetDetailsBoxHandler(&boxes, ShowQtBoxWithDetails);
  QtRenamePrompt renamePrompt;
  g_saveJob.renamePrompt = &renamePrompt;
  SetResultBrowserRunner([] {
    CVelquorDataFoundDialog dialog;
    dialog.exec();
  });
  {
    // The inner block destroys the app while those handlers are still registered.
    CVelquorDeletedFileRecoveryApp app;
    app.InitInstance();
  }
  SetResultBrowserRunner({});
  g_saveJob.renamePrompt = nullptr;
  SetDetailsBoxHandler(nullptr, nullptr);
  SetMessageBoxes(nullptr);
  return 0;
}

}  // namespace vqu

int main(int argc, char** argv) { return vqu::RunProgram(argc, argv); }
