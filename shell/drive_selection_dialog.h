#pragma once
// The drive selection dialog, the wizard's first page and main window: lists the logical drives (or,
// after a lost-partition search, the lost drives it found), shows the chosen drive's details, and on
// Next prepares the volume and runs the processing dialog for a scan.

#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/partition_volumes.h"
#include "shell/qt_ports.h"

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidgetItem;

namespace vqu {

class DriveTree;

class CVelquorDeletedFileRecoveryDlg : public QDialog {
  Q_OBJECT

 public:
  // One drive of the list.
  struct CLogicalDrives {
    std::string name;  // kernel device name ("sda1"), an image path, or "Lost logical drive N"
    std::string serialNumber;
    std::string fileSystem;
    std::int32_t mediaType = 0;
    std::string size;                       // size text
    std::optional<std::size_t> lostVolume;  // index into g_session.lostVolumes for a lost drive
    std::string bytesPerSector;             // decimal text
    // A partition of a partitioned disk image: `image` is the file opened, `partition` the one read.
    std::string image;
    std::optional<PartitionInfo> partition;
  };

  static constexpr std::uint8_t LIST_EXISTING = 0;
  static constexpr std::uint8_t LIST_LOST = 1;

  explicit CVelquorDeletedFileRecoveryDlg(QWidget* parent = nullptr);
  ~CVelquorDeletedFileRecoveryDlg() override;

  std::uint8_t ListMode() const { return m_listMode; }
  const std::vector<std::unique_ptr<CLogicalDrives>>& Drives() const { return m_drives; }

  // Scans a disk image file (or container) as a logical drive: the Next path with the image's path as the
  // source. An image with a partition table has its partitions listed as drives instead.
  void ScanDiskImage(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Initialise();
  void LoadWithWaitCursor();
  bool LoadList();
  void EnumerateLogicalDrives();
  void MakeLostDrives();
  // Lists the partitions of the image open in g_session as drives, after the logical drives.
  void ListImagePartitions(const std::string& image, const std::vector<ListedPartition>& partitions);
  void Choose(QTreeWidgetItem* item);
  const CLogicalDrives* RecordOf(const QTreeWidgetItem* item) const;
  void OnNext();
  bool PrepareLogicalDrive(const CLogicalDrives& drive);
  bool PrepareLostDrive(const CLogicalDrives& drive);
  void StartScan(const CLogicalDrives& drive);
  void OnSearchLost();
  void OnOpenImage();
  void OnHelp();
  void SetPanelText(const QString& text);
  void UpdatePanelColour();
  void PostLoad();
  std::intptr_t OnMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);

  std::uint8_t m_listMode = LIST_EXISTING;
  int m_scanKind = 1;  // SCAN_LOGICAL_DRIVE
  std::vector<std::unique_ptr<CLogicalDrives>> m_drives;
  // The partitions of the last partitioned image opened, listed after the logical drives.
  std::vector<CLogicalDrives> m_imagePartitions;
  QTreeWidgetItem* m_chosen = nullptr;
  bool m_loadingColour = true;
  bool m_initialised = false;
  // The dialog's own posted messages.
  QtJobWindow m_window;

  QLabel* m_selectLabel;
  DriveTree* m_tree;
  QLabel* m_panel;
  QPushButton* m_next;
  QPushButton* m_exit;
  QPushButton* m_refresh;
  QPushButton* m_searchLost;
  QPushButton* m_openImage;
  QToolButton* m_help;
  // The code page of the FAT 8.3 names the next scan decodes.
  QLabel* m_codePageLabel;
  QComboBox* m_codePage;
};

}  // namespace vqu
