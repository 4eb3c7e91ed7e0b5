#pragma once
// The saving options' burning page: the CD/DVD writer, the folder for the temporary cache,
// compression and the excluded types. Its OK makes the cache folder.

#include <QWidget>
#include <string>

class QCheckBox;
class QComboBox;

namespace vqu {

class CVelquorDataSavingSheet;
class ExcludedTypesBox;

class CVQBurnDataDialog : public QWidget {
  Q_OBJECT

 public:
  explicit CVQBurnDataDialog(CVelquorDataSavingSheet& sheet);

  void OnSetActive();
  void OnOK();

  QComboBox& DeviceList() { return *m_devices; }
  QComboBox& CacheList() { return *m_cacheDrives; }
  QCheckBox& CompressBox() { return *m_compress; }
  ExcludedTypesBox& Types() { return *m_types; }

  // Where the cache list comes from (the machine's mounts by default; tests use a file of their own).
  static void SetMountsFile(std::string path);

 private:
  void FillDevices();
  void FillCacheDrives();
  void ApplyFixedDriveRule();
  void OnDeviceChosen(int index);
  void OnCacheDriveChosen(int index);
  std::string SelectedCacheFolder() const;
  bool CacheHasRoom(const std::string& folder) const;

  CVelquorDataSavingSheet& m_sheet;
  QComboBox* m_devices = nullptr;
  QComboBox* m_cacheDrives = nullptr;
  QCheckBox* m_compress = nullptr;
  ExcludedTypesBox* m_types = nullptr;
};

}  // namespace vqu
