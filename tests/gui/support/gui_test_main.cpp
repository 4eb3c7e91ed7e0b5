// GoogleTest's main for the wizard's tests: one QApplication for the whole run, on the offscreen
// platform unless the environment names another, with the program's pictures.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  Q_INIT_RESOURCE(resources);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
