#pragma once
// The physical drives dialog: lists the machine's disks; on OK opens the chosen one and searches it for
// lost volumes with the search progress dialog, then ends with OK whatever the search found.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidgetItem;

namespace vqu {

class DriveTree;

class CPhysicalDrivesDialog : public QDialog {
  Q_OBJECT

 public:
  // One disk of the list.
  struct CPhysicalDrives {
    std::string name;  // the disk's device path ("/dev/sda")
    std::string interfaceType;
    std::string totalSectors;  // decimal text
    std::string size;          // decimal text of the byte count
    std::string displayText;   // "model (n.nn GB)"
    std::string bytesPerSector;
    std::string devicePath;
  };

  explicit CPhysicalDrivesDialog(QWidget* parent = nullptr);
  ~CPhysicalDrivesDialog() override;

  const std::vector<std::unique_ptr<CPhysicalDrives>>& Disks() const { return m_disks; }

  // Searches a disk image file as a disk, then ends with OK (Cancel when it cannot be opened).
  void SearchDiskImage(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Initialise();
  bool LoadList();
  // Lists under `disk` the partitions its table holds, with their file systems and sizes.
  void AddPartitionRows(QTreeWidgetItem& disk, const std::string& devicePath);
  void Choose(QTreeWidgetItem* item);
  void OnOk();
  void OnOpenImage();
  // Opens g_session.label afresh; false (after the messages) when it cannot be opened.
  bool OpenDisk(const std::string& path);
  void RunSearch(std::uint8_t driveKind);

  std::vector<std::unique_ptr<CPhysicalDrives>> m_disks;
  QTreeWidgetItem* m_chosen = nullptr;
  bool m_initialised = false;

  QLabel* m_label;
  DriveTree* m_tree;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  QPushButton* m_openImage;
};

}  // namespace vqu
