#pragma once
// The saving options sheet the result browser runs on Save: a tabbed dialog with the local drive page
// and the burning page. It only collects the choices into the job settings and, on the burning page,
// makes the cache folder; the result browser then checks space and starts the job.
//
// Use: `CVelquorDataSavingSheet sheet; sheet.exec();` then read m_confirmed, g_savingPage,
// m_burnerName and g_saveSettings (shell/job_state.h).

#include <QDialog>
#include <functional>
#include <string>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace vqu {

class CVQSaveDataToDiscPage;
class CVQBurnDataDialog;

// The page shown last: 0 the local drive page, 1 the burning page.
inline int g_savingPage = 0;
// The folder the burn cache goes into (UTF-8): the entry chosen in the burning page's cache list, a
// mounted file system or the temporary folder. There are no drive letters here.
inline std::string g_cacheDrive;

inline constexpr const char* TEXT_SAVING_OPTIONS_CAPTION = "Saving Options";

class CVelquorDataSavingSheet : public QDialog {
  Q_OBJECT

 public:
  CVelquorDataSavingSheet();
  ~CVelquorDataSavingSheet() override;

  // 1 when the page shown last accepted its choices on OK.
  int m_confirmed = 0;
  // The chosen burning device's display text.
  std::string m_burnerName;

  CVQSaveDataToDiscPage& LocalDrivePage() { return *m_localPage; }
  CVQBurnDataDialog& BurningPage() { return *m_burnPage; }
  QTabWidget& Tabs() { return *m_tabs; }
  QPushButton* OkButton() const;
  void SetOkEnabled(bool enabled);

  // OK: each page acts only when it is the one shown; the sheet closes in every case.
  void accept() override;

  // Whether the program's own folder lies on a fixed (local, non-removable) drive. Without it the
  // compression and the burning page are unavailable. Tests replace the probe; an empty one restores
  // the real check.
  static void SetFixedDriveProbe(std::function<bool()> probe);
  static bool ProgramOnFixedDrive();

 private:
  void OnPageChanged(int index);
  void OnHelp();

  QTabWidget* m_tabs = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
  CVQSaveDataToDiscPage* m_localPage = nullptr;
  CVQBurnDataDialog* m_burnPage = nullptr;
};

}  // namespace vqu
