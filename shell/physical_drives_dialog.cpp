/*
 * Lets the user pick a physical disk or a disk image and sweeps it for lost partitions. The first
 * show fills m_disks and the tree, where each disk row carries its index into m_disks; Choose
 * remembers the row and OnOk turns it back into the disk. Both ways in, OnOk and SearchDiskImage,
 * open the medium into the shared g_session with OpenDisk, then write its sector figures there,
 * and then run the search dialog. The figures must come after the open and before the search.
 */
#include "shell/physical_drives_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "engine/lost_search.h"
#include "engine/partition_volumes.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/container_source.h"
#include "platform/drive_enumeration.h"
#include "platform/ports.h"
#include "shell/drive_texts.h"
#include "shell/drive_tree.h"
#include "shell/job_state.h"
#include "shell/searching_dialog.h"
#include "shell/ui_helpers.h"
#include "shell/window_memory.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

const char* const HELP_TOPIC = "::/selectlostpartitionforscan.htm";
constexpr int DIALOG_WIDTH = 480;
constexpr int DIALOG_HEIGHT = 340;

// Never throws and ignores the locale. Text that does not start with a digit, or a number too
// large for the type, leaves 0: "512" gives 512, while "70000" read as 16 bits gives 0.
template <typename Number>
Number ParseDecimal(const std::string& text) {
  Number value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

CPhysicalDrivesDialog::CPhysicalDrivesDialog(QWidget* parent) : QDialog(parent) {
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("label"));
  m_tree = new DriveTree(this);
  m_tree->setObjectName(QStringLiteral("disks"));
  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_ok->setObjectName(QStringLiteral("ok"));
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setObjectName(QStringLiteral("cancel"));
  m_openImage = new QPushButton(QStringLiteral("Open disk &image..."), this);
  m_openImage->setObjectName(QStringLiteral("openImage"));
  // Dialog buttons are auto-default otherwise, and Enter could press the focused one of these two
  // instead of OK.
  m_openImage->setAutoDefault(false);
  m_cancel->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_label);
  layout->addWidget(m_tree, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_openImage);
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(m_cancel);
  layout->addLayout(buttons);

  connect(m_tree, &DriveTree::stateClicked, this, &CPhysicalDrivesDialog::Choose);
  connect(m_tree, &DriveTree::spacePressed, this, &CPhysicalDrivesDialog::Choose);
  connect(m_ok, &QPushButton::clicked, this, &CPhysicalDrivesDialog::OnOk);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_openImage, &QPushButton::clicked, this, &CPhysicalDrivesDialog::OnOpenImage);
  OnHelpKey(*this, [this] { OpenHelp(this, HELP_TOPIC); });

  setWindowTitle(QStringLiteral("Physical Disk"));
  setWindowIcon(ApplicationIcon());
  resize(FitToScreen(*this, QSize(DIALOG_WIDTH, DIALOG_HEIGHT)));
}

CPhysicalDrivesDialog::~CPhysicalDrivesDialog() = default;

void CPhysicalDrivesDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A show event comes each time the dialog is shown again; the flag keeps the list from being
  // loaded twice.
  if (m_initialised) return;
  m_initialised = true;
  Initialise();
}

void CPhysicalDrivesDialog::Initialise() {
  const bool loaded = LoadList();
  // OK stays off until Choose has accepted a disk row, so OnOk starts with a choice made.
  m_ok->setEnabled(false);
  m_label->setText(QStringLiteral("Select physical disk to search lost partitions"));
  if (!loaded) {
    // Ended once the modal run has started, which this handler runs before.
    QMetaObject::invokeMethod(
        this, [this] { reject(); }, Qt::QueuedConnection);
  }
}

bool CPhysicalDrivesDialog::LoadList() {
  m_disks.clear();
  // The rows refer to m_disks by index, so clearing the list makes the old choice meaningless.
  m_chosen = nullptr;
  for (const PhysicalDiskInfo& info : CurrentDriveSource().PhysicalDisks()) {
    if (!IsListedPhysicalDisk(info)) continue;
    auto disk = std::make_unique<CPhysicalDrives>();
    disk->name = info.name;
    disk->interfaceType = info.interfaceType;
    // The numbers are kept as decimal text, and OnOk parses the sector figures back.
    disk->totalSectors = std::to_string(info.totalSectors);
    disk->size = std::to_string(info.size);
    disk->displayText = DiskDisplayText(info.model, info.size);
    disk->bytesPerSector = std::to_string(info.bytesPerSector);
    // The device path is what gets opened later; a source that gives none is opened by its name.
    disk->devicePath = info.devicePath.empty() ? info.name : info.devicePath;
    m_disks.push_back(std::move(disk));
  }
  if (m_disks.empty()) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_NO_DRIVES);
    return false;
  }
  QTreeWidgetItem* root = m_tree->Reset();
  // The disks appear in the reverse of the order the system gave them.
  for (std::size_t i = m_disks.size(); i-- > 0;) {
    // With three disks i runs 2, 1, 0, since the test compares before it decrements. The row
    // stores i itself, so the reversed display does not disturb the lookup in m_disks.
    QTreeWidgetItem* disk =
        m_tree->AddDrive(Qt8(DiskItemText(m_disks[i]->name, m_disks[i]->displayText)), static_cast<int>(i));
    AddPartitionRows(*disk, m_disks[i]->devicePath);
  }
  root->setExpanded(true);
  return true;
}

// Works on a session of its own, so that listing leaves g_session alone, and the medium is closed
// again on return. A disk that cannot be opened or whose table cannot be read gets no rows, and
// the error is dropped here.
void CPhysicalDrivesDialog::AddPartitionRows(QTreeWidgetItem& disk, const std::string& devicePath) {
  // What the disk's table still lists, shown before a sweep is offered: a volume listed there is
  // scanned from the drive list, and the sweep is for what the table no longer knows.
  ScanSession probe;
  probe.label = devicePath;
  int error = 0;
  probe.source = OpenMedium(SourcePath(devicePath), error, probe.lastOpenProblem);
  PartitionTable table;
  if (!probe.source || !ReadSessionTable(probe, table, error)) return;
  for (const ListedPartition& listed : DescribePartitions(probe, table)) {
    // An extended partition is a container for logical ones, not a volume with a file system.
    if (listed.partition.extended) continue;
    auto* row =
        new QTreeWidgetItem(&disk, QStringList(Qt8(PartitionItemText(listed.partition.index, listed.fileSystem,
                                                                     listed.partition.sectors * PARTITION_UNIT))));
    // These rows only inform: they carry no disk index and cannot be selected.
    DriveTree::SetRecord(row, DriveTree::NO_RECORD);
    row->setFlags(row->flags() & ~Qt::ItemIsSelectable);
  }
  disk.setExpanded(true);
}

// The root, partition rows and indexes out of range are ignored and leave an earlier choice in
// force. The negative test has to come before the cast to an unsigned type.
void CPhysicalDrivesDialog::Choose(QTreeWidgetItem* item) {
  const int record = DriveTree::Record(item);
  if (item == m_tree->Root() || record < 0 || static_cast<std::size_t>(record) >= m_disks.size()) return;
  m_tree->Choose(item);
  m_chosen = item;
  m_ok->setEnabled(true);
}

bool CPhysicalDrivesDialog::OpenDisk(const std::string& path) {
  g_session.label.clear();
  // Lets go of the earlier medium before the next is opened, so the same device is not held twice.
  g_session.source.reset();
  g_session.label = path;
  if (OpenVolume(g_session)) return true;
  ExplainOpenFailure();
  return false;
}

void CPhysicalDrivesDialog::OnOk() {
  const int record = DriveTree::Record(m_chosen);
  if (record < 0 || static_cast<std::size_t>(record) >= m_disks.size()) return;
  const CPhysicalDrives& disk = *m_disks[static_cast<std::size_t>(record)];
  // A failed open has already been explained to the user by OpenDisk, so the dialog simply ends as
  // cancelled.
  if (!OpenDisk(disk.devicePath)) {
    reject();
    return;
  }
  // The figures of the system's disk list replace what the open left in the volume.
  g_session.volume.totalSectors = ParseDecimal<std::uint64_t>(disk.totalSectors);
  g_session.volume.bytesPerSector = ParseDecimal<std::uint16_t>(disk.bytesPerSector);
  // An exact match on "USB"; every other interface, an empty one included, counts as fixed.
  RunSearch(disk.interfaceType == "USB" ? DRIVE_KIND_USB : DRIVE_KIND_FIXED);
  accept();
}

void CPhysicalDrivesDialog::SearchDiskImage(const QString& path) {
  if (!OpenDisk(Utf8(path))) {
    reject();
    return;
  }
  // An image has no entry in the system's disk list, so its sector figures are asked of the opened
  // source instead.
  const SourceDescription description = DescribeOpenSource(g_session);
  g_session.volume.totalSectors = description.totalSectors;
  g_session.volume.bytesPerSector = description.bytesPerSector;
  RunSearch(DRIVE_KIND_FIXED);
  accept();
}

// Blocks until the search dialog closes. Its result is not passed on, which is why both callers
// accept afterwards without a test.
void CPhysicalDrivesDialog::RunSearch(std::uint8_t driveKind) {
  CSearchingLogicalDrives search(driveKind, this);
  search.exec();
}

void CPhysicalDrivesDialog::OnOpenImage() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Open disk image"), QString(), Qt8(DISK_IMAGE_FILTER));
  // An empty path means the file chooser was cancelled; the dialog then stays open with its choice
  // unchanged.
  if (!path.isEmpty()) SearchDiskImage(path);
}

}  // namespace vqu
