#pragma once
// The saving options' local drive page: the destination folder, compression and the excluded types.

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vqu {

class CXEdit;
class CVelquorDataSavingSheet;
class ExcludedTypesBox;

inline constexpr const char* TEXT_ENTER_PATH_HINT = "Enter path to save data";
inline constexpr const char* TEXT_CHOOSE_SAVE_FOLDER = "Please choose location to save data";

class CVQSaveDataToDiscPage : public QWidget {
  Q_OBJECT

 public:
  explicit CVQSaveDataToDiscPage(CVelquorDataSavingSheet& sheet);

  // The page became the one shown.
  void OnSetActive();
  // The sheet's OK; acts only while this page is the one shown.
  void OnOK();

  CXEdit& PathEdit() { return *m_path; }
  QPushButton& BrowseButton() { return *m_browse; }
  QCheckBox& CompressBox() { return *m_compress; }
  ExcludedTypesBox& Types() { return *m_types; }

  // How "..." asks for a folder (the system's folder browser by default; tests answer instead).
  static void SetFolderChooser(std::function<QString(QWidget* owner, const QString& title)> chooser);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnPathChanged();
  void OnBrowse();

  CVelquorDataSavingSheet& m_sheet;
  CXEdit* m_path = nullptr;
  QPushButton* m_browse = nullptr;
  QCheckBox* m_compress = nullptr;
  ExcludedTypesBox* m_types = nullptr;
};

}  // namespace vqu
