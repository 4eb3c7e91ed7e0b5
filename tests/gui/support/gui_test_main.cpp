// GoogleTest's main for the wizard's tests: one QApplication for the whole run, on the offscreen
// platform unless the environment names another, with the program's pictures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "shell/job_state.h"
#include "support/test_session.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Window sizes and other settings the tests make go to a folder of their own, not the user's.
  QStandardPaths::setTestModeEnabled(true);
  Q_INIT_RESOURCE(resources);
  // Support code shared with the other tests works on the session the wizard shows.
  vqu::UseTestSession(&vqu::g_session);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
