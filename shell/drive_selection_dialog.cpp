/*
 * Lets the user pick what to scan: a logical drive, a lost volume from an earlier search, a
 * partition of a disk image or a whole image file. LoadList fills m_drives and gives each tree
 * item an index into it; Choose marks an item, and OnNext looks up its record, prepares the
 * session and starts the scan. m_listMode decides which list is built and which preparation runs.
 * The global g_session carries the opened source and the lost volumes from step to step, so the
 * order in which it is reset, opened and described matters.
 */
#include "shell/drive_selection_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <filesystem>

#include "engine/boot_sector.h"
#include "engine/file_system.h"
#include "engine/lost_search.h"
#include "engine/node.h"
#include "engine/oem_names.h"
#include "engine/partition_volumes.h"
#include "engine/volume.h"
#include "platform/drive_enumeration.h"
#include "platform/size_text.h"
#include "shell/code_page_setting.h"
#include "shell/drive_texts.h"
#include "shell/drive_tree.h"
#include "shell/job_state.h"
#include "shell/messages.h"
#include "shell/physical_drives_dialog.h"
#include "shell/ui_helpers.h"
#include "shell/window_memory.h"
#include "shell/wizard.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

const char* const SIDE_PICTURE = ":/pictures/side.png";
const char* const HELP_TOPIC = "::/undeleteselectdisk.htm";

constexpr std::string_view TEXT_SEARCH_LOST = "&Search lost partitions";
constexpr std::string_view TEXT_VIEW_EXISTING = "&View existing partitions";

// Where the fixed parts of the page sit; the tree grows with the dialog and the buttons keep their
// distance to its bottom-right corner. The panel wraps its texts and grows to hold the longest welcome
// text in the font it has.
constexpr QPoint PANEL_TOP_LEFT(220, 52);
constexpr int PANEL_MIN_HEIGHT = 168;
constexpr QPoint INFORMATION_TITLE(218, 12);
constexpr int CONTENT_LEFT = 220;
constexpr int SIDE_PICTURE_WIDTH = 187;
constexpr int MARGIN = 20;
constexpr int ROW_GAP = 8;
constexpr int SMALL_BUTTON_HEIGHT = 26;
constexpr int PANEL_FONT_PIXELS = 14;
constexpr int TITLE_FONT_PIXELS = 22;
const QColor LOADING_COLOUR(0, 0, 255);

QFont ArialPixels(int pixels, bool bold) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// from_chars leaves the value alone when it fails, so empty, non-numeric or too large a text gives
// 0, which PrepareLogicalDrive takes as "not given".
std::uint32_t ParseDecimal(const std::string& text) {
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

CVelquorDeletedFileRecoveryDlg::CVelquorDeletedFileRecoveryDlg(QWidget* parent)
    : QDialog(parent), m_window(this, [this](std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
        return OnMessage(message, wParam, lParam);
      }) {
  m_selectLabel = new QLabel(QStringLiteral("Select Logical &Drive"), this);
  m_selectLabel->setObjectName(QStringLiteral("selectLabel"));
  m_selectLabel->setFont(ArialPixels(PANEL_FONT_PIXELS, false));
  m_tree = new DriveTree(this);
  m_tree->setObjectName(QStringLiteral("drives"));
  m_selectLabel->setBuddy(m_tree);
  m_panel = new QLabel(this);
  m_panel->setObjectName(QStringLiteral("panel"));
  m_panel->setFont(ArialPixels(PANEL_FONT_PIXELS, false));
  m_panel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_panel->setTextFormat(Qt::PlainText);
  m_panel->setWordWrap(true);
  m_next = MakePictureButton(QStringLiteral("&Next"), QStringLiteral(":/pictures/next.png"), 100, this);
  m_next->setObjectName(QStringLiteral("next"));
  m_next->setEnabled(false);
  m_exit = MakePictureButton(QStringLiteral("&Exit"), QStringLiteral(":/pictures/exit.png"), 100, this);
  m_exit->setObjectName(QStringLiteral("exit"));
  m_refresh = MakePictureButton(QStringLiteral("&Refresh Drives"), QStringLiteral(":/pictures/refresh.png"), 120, this);
  m_refresh->setObjectName(QStringLiteral("refresh"));
  m_searchLost = new QPushButton(Qt8(TEXT_SEARCH_LOST), this);
  m_searchLost->setObjectName(QStringLiteral("searchLost"));
  m_searchLost->setAutoDefault(false);
  m_openImage = new QPushButton(QStringLiteral("Open disk &image..."), this);
  m_openImage->setObjectName(QStringLiteral("openImage"));
  m_openImage->setAutoDefault(false);
  m_help = MakeHelpButton(this);
  m_codePageLabel = new QLabel(QStringLiteral("Code &page for short names:"), this);
  m_codePageLabel->setObjectName(QStringLiteral("codePageLabel"));
  m_codePageLabel->setFont(ArialPixels(PANEL_FONT_PIXELS, false));
  m_codePage = new QComboBox(this);
  m_codePage->setObjectName(QStringLiteral("codePage"));
  m_codePage->setToolTip(
      QStringLiteral("The code page the short (8.3) names on FAT drives were written in: 437 on "
                     "most PCs. The next scan uses it."));
  m_codePageLabel->setBuddy(m_codePage);
  const unsigned savedCodePage = SavedOemCodePage();
  for (const OemCodePageChoice& choice : OfferedOemCodePages()) {
    m_codePage->addItem(choice.text, choice.codePage);
    // The item just added is the last one, hence count() - 1. If no page matches, the combo box
    // stays on its first entry.
    if (choice.codePage == savedCodePage) m_codePage->setCurrentIndex(m_codePage->count() - 1);
  }

  connect(m_tree, &DriveTree::stateClicked, this, &CVelquorDeletedFileRecoveryDlg::Choose);
  connect(m_tree, &DriveTree::spacePressed, this, &CVelquorDeletedFileRecoveryDlg::Choose);
  connect(m_next, &QPushButton::clicked, this, &CVelquorDeletedFileRecoveryDlg::OnNext);
  connect(m_exit, &QPushButton::clicked, this, &QDialog::reject);
  // Refresh rebuilds the list in the current mode and directly, without the posted message and the
  // wait cursor of the first load.
  connect(m_refresh, &QPushButton::clicked, this, [this] { LoadList(); });
  connect(m_searchLost, &QPushButton::clicked, this, &CVelquorDeletedFileRecoveryDlg::OnSearchLost);
  connect(m_openImage, &QPushButton::clicked, this, &CVelquorDeletedFileRecoveryDlg::OnOpenImage);
  connect(m_help, &QToolButton::clicked, this, &CVelquorDeletedFileRecoveryDlg::OnHelp);
  connect(m_codePage, &QComboBox::activated, this,
          [this](int index) { SaveOemCodePage(m_codePage->itemData(index).toUInt()); });
  OnHelpKey(*this, [this] { OnHelp(); });

  // This has to follow the creation of the child widgets: resizeEvent and UpdatePanelColour use
  // them without a null check.
  SetUpWizardDialog(*this);
  setMinimumSize(FitToScreen(*this, QSize(WIZARD_WIDTH, WIZARD_HEIGHT)));
  UpdatePanelColour();
}

CVelquorDeletedFileRecoveryDlg::~CVelquorDeletedFileRecoveryDlg() = default;

void CVelquorDeletedFileRecoveryDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog gets a show event each time it is shown again; without the flag, each of them would
  // reload the list and drop the user's choice.
  if (m_initialised) return;
  m_initialised = true;
  Initialise();
}

void CVelquorDeletedFileRecoveryDlg::Initialise() {
  SetUpWizardDialog(*this);
  m_searchLost->setText(Qt8(TEXT_SEARCH_LOST));
  // Back from the results of a lost volume: the search's volumes are kept until a drive of the machine
  // is chosen or "View existing partitions" is pressed, so the list is that search's again.
  if (!g_session.lostVolumes.empty()) {
    m_listMode = LIST_LOST;
    m_searchLost->setText(Qt8(TEXT_VIEW_EXISTING));
  }
  PostLoad();
}

// Loading goes through a message to the dialog's own window: OnMessage receives it and calls
// LoadWithWaitCursor, so the caller can finish its own changes to the page first.
void CVelquorDeletedFileRecoveryDlg::PostLoad() { m_window.Post(UWM_LOAD_DRIVE_LIST, 0, 0); }

std::intptr_t CVelquorDeletedFileRecoveryDlg::OnMessage(std::uint32_t message, std::uint64_t, std::uint64_t) {
  if (message == UWM_LOAD_DRIVE_LIST) LoadWithWaitCursor();
  return 0;
}

// The bottom row is placed from the right edge leftwards, the panel and the search row from the
// top down, and the code page row upwards from the buttons. The tree comes last because it takes
// the height left between them.
void CVelquorDeletedFileRecoveryDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int right = width() - MARGIN;
  const int bottom = height() - MARGIN;
  const int buttonTop = bottom - m_exit->height();
  m_exit->move(right - m_exit->width(), buttonTop);
  m_next->move(m_exit->x() - ROW_GAP - m_next->width(), buttonTop);
  m_refresh->move(m_next->x() - ROW_GAP - m_refresh->width(), buttonTop);
  const QSize helpSize = m_help->sizeHint();
  m_help->setGeometry(CONTENT_LEFT, buttonTop + (m_exit->height() - helpSize.height()) / 2, helpSize.width(),
                      helpSize.height());
  // Below the side picture.
  m_openImage->setGeometry(MARGIN, buttonTop + (m_exit->height() - SMALL_BUTTON_HEIGHT) / 2,
                           SIDE_PICTURE_WIDTH - 2 * MARGIN, SMALL_BUTTON_HEIGHT);

  const int panelWidth = right - PANEL_TOP_LEFT.x();
  const QFontMetrics metrics(m_panel->font());
  int panelHeight = PANEL_MIN_HEIGHT;
  // Both welcome texts are measured, whichever is on show, so the panel keeps its height when the
  // list changes between existing and lost drives. The 10,000 is only a height limit roomy enough
  // for the wrapped text.
  for (const std::string_view text : {TEXT_WELCOME_DRIVES, TEXT_WELCOME_LOST_DRIVES}) {
    const QRect needed = metrics.boundingRect(QRect(0, 0, panelWidth, 10'000), Qt::TextWordWrap, Qt8(text));
    panelHeight = std::max(panelHeight, needed.height());
  }
  m_panel->setGeometry(PANEL_TOP_LEFT.x(), PANEL_TOP_LEFT.y(), panelWidth, panelHeight);

  // QRect::bottom() is the last row inside the rectangle. With the minimum panel height that is 52
  // + 168 - 1 = 219, so this row starts at 227 and the tree at 227 + 26 + 4 = 257.
  const int rowTop = m_panel->geometry().bottom() + ROW_GAP;
  const int searchWidth = m_searchLost->sizeHint().width() + 12;
  m_searchLost->setGeometry(right - searchWidth, rowTop, searchWidth, SMALL_BUTTON_HEIGHT);
  m_selectLabel->setGeometry(CONTENT_LEFT, rowTop, m_searchLost->x() - ROW_GAP - CONTENT_LEFT, SMALL_BUTTON_HEIGHT);
  const int treeTop = rowTop + SMALL_BUTTON_HEIGHT + ROW_GAP / 2;
  // The code page of short names sits under the list, as a setting of the scan the list leads to.
  const int codePageTop = buttonTop - ROW_GAP - SMALL_BUTTON_HEIGHT;
  const int labelWidth = m_codePageLabel->sizeHint().width();
  m_codePageLabel->setGeometry(CONTENT_LEFT, codePageTop, labelWidth, SMALL_BUTTON_HEIGHT);
  const int comboLeft = CONTENT_LEFT + labelWidth + ROW_GAP;
  // The combo box gets the width it asks for unless that would run past the right margin.
  m_codePage->setGeometry(comboLeft, codePageTop, std::min(m_codePage->sizeHint().width(), right - comboLeft),
                          SMALL_BUTTON_HEIGHT);
  m_tree->setGeometry(CONTENT_LEFT, treeTop, right - CONTENT_LEFT, codePageTop - ROW_GAP / 2 - treeTop);
}

void CVelquorDeletedFileRecoveryDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(ArialPixels(TITLE_FONT_PIXELS, true));
  const QFontMetrics metrics(painter.font());
  // drawText takes the baseline of the text, so the ascent is added to make INFORMATION_TITLE the
  // top of the title.
  painter.drawText(INFORMATION_TITLE + QPoint(0, metrics.ascent()), QStringLiteral("Information"));
  PaintBanner(painter, SIDE_PICTURE);
}

void CVelquorDeletedFileRecoveryDlg::mousePressEvent(QMouseEvent* event) {
  // A press anywhere on the page moves the window, as on its caption.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) {
    windowHandle()->startSystemMove();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CVelquorDeletedFileRecoveryDlg::SetPanelText(const QString& text) {
  m_panel->setText(text);
  // Paints at once: LoadWithWaitCursor fills the list without returning to the event loop, so an
  // ordinary update would show the loading text only after the loading was over.
  m_panel->repaint();
}

void CVelquorDeletedFileRecoveryDlg::UpdatePanelColour() {
  QPalette palette = m_panel->palette();
  palette.setColor(QPalette::WindowText,
                   m_loadingColour ? LOADING_COLOUR : this->palette().color(QPalette::WindowText));
  m_panel->setPalette(palette);
}

void CVelquorDeletedFileRecoveryDlg::LoadWithWaitCursor() {
  // Next stays off through the load and after it, since a fresh list has no chosen drive; Choose
  // turns it on. The other two buttons are off only while the list is built, and the override
  // cursor set here needs its matching restore at the end.
  m_next->setEnabled(false);
  SetPanelText(Qt8(TEXT_LOADING_DRIVES));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_searchLost->setEnabled(false);
  m_refresh->setEnabled(false);
  LoadList();
  m_loadingColour = false;
  UpdatePanelColour();
  m_searchLost->setEnabled(true);
  m_refresh->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

bool CVelquorDeletedFileRecoveryDlg::LoadList() {
  m_drives.clear();
  // Items still on screen lose their records with them: choosing one of them does nothing.
  for (QTreeWidgetItem* item : m_tree->Drives()) DriveTree::SetRecord(item, DriveTree::NO_RECORD);
  if (m_listMode == LIST_LOST) {
    MakeLostDrives();
  } else {
    EnumerateLogicalDrives();
    for (const CLogicalDrives& partition : m_imagePartitions)
      m_drives.push_back(std::make_unique<CLogicalDrives>(partition));
  }
  // Returning here leaves the old items in the tree and m_chosen unchanged. With m_drives empty,
  // RecordOf finds no record for any of them, so neither Choose nor OnNext can act on a stale
  // entry.
  if (m_drives.empty()) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_NO_DRIVES);
    return false;
  }
  SetPanelText(Qt8(m_listMode == LIST_LOST ? TEXT_WELCOME_LOST_DRIVES : TEXT_WELCOME_DRIVES));
  // The choice points at an item of the list being replaced, so it is dropped before the tree is
  // reset.
  m_chosen = nullptr;
  QTreeWidgetItem* root = m_tree->Reset();
  for (std::size_t i = 0; i < m_drives.size(); ++i) {
    // The item carries the position of its record in m_drives, which RecordOf uses to find it.
    // Reordering or removing records without rebuilding the tree would make items name the wrong
    // drive.
    m_tree->AddDrive(Qt8(DriveItemText(m_drives[i]->name, m_drives[i]->fileSystem)), static_cast<int>(i));
  }
  root->setExpanded(true);
  m_next->setEnabled(false);
  return true;
}

void CVelquorDeletedFileRecoveryDlg::EnumerateLogicalDrives() {
  for (const LogicalDriveInfo& info : CurrentDriveSource().LogicalDrives()) {
    if (!IsListedLogicalDrive(info)) continue;
    auto drive = std::make_unique<CLogicalDrives>();
    drive->name = info.name;
    drive->bytesPerSector = std::to_string(info.bytesPerSector);
    drive->serialNumber = info.serialNumber.empty() ? std::string(TEXT_NO_SERIAL) : info.serialNumber;
    drive->mediaType = info.mediaType;
    drive->size = WholeKilobyteSizeText(info.size);
    drive->fileSystem = info.fileSystem;
    m_drives.push_back(std::move(drive));
  }
}

void CVelquorDeletedFileRecoveryDlg::MakeLostDrives() {
  for (std::size_t i = 0; i < g_session.lostVolumes.size(); ++i) {
    const VOLUME& volume = g_session.lostVolumes[i];
    auto drive = std::make_unique<CLogicalDrives>();
    drive->name = LostDriveName(i);
    drive->serialNumber = LostSerialText(SerialOf(g_session.drivers, volume));
    drive->fileSystem = LostFileSystemName(volume);
    drive->mediaType = volume.driveKind;
    // The cast comes before the multiplication so that the product is formed in 64 bits: 512 bytes
    // times 8,388,608 sectors is 4,294,967,296, one more than 32 bits can hold, and reads "4.00
    // GB".
    drive->size = SizeText(static_cast<std::uint64_t>(volume.bytesPerSector) * volume.totalSectors);
    // This is a position in g_session.lostVolumes, so the record is good only as long as that list
    // stays as it is.
    drive->lostVolume = i;
    m_drives.push_back(std::move(drive));
  }
}

const CVelquorDeletedFileRecoveryDlg::CLogicalDrives* CVelquorDeletedFileRecoveryDlg::RecordOf(
    const QTreeWidgetItem* item) const {
  const int record = DriveTree::Record(item);
  // The lookup returns null for an item without a record and for an index beyond the current list,
  // and both Choose and OnNext rely on that.
  if (record < 0 || static_cast<std::size_t>(record) >= m_drives.size()) return nullptr;
  return m_drives[static_cast<std::size_t>(record)].get();
}

void CVelquorDeletedFileRecoveryDlg::Choose(QTreeWidgetItem* item) {
  const CLogicalDrives* drive = RecordOf(item);
  if (drive == nullptr || item == m_tree->Root()) return;
  m_tree->Choose(item);
  m_chosen = item;
  m_next->setEnabled(true);
  SetPanelText(Qt8(DrivePanelText(drive->name, drive->mediaType, drive->size, drive->serialNumber, drive->fileSystem)));
  update();
}

void CVelquorDeletedFileRecoveryDlg::OnNext() {
  if (m_tree->currentItem() != nullptr && m_tree->currentItem() == m_tree->Root()) return;
  const CLogicalDrives* chosen = RecordOf(m_chosen);
  if (chosen == nullptr) return;
  // Works on a copy because a failed preparation may call LoadList, which destroys the records in
  // m_drives while the callee still holds a reference to the one it was given.
  const CLogicalDrives drive = *chosen;
  const bool prepared = m_listMode == LIST_LOST ? PrepareLostDrive(drive) : PrepareLogicalDrive(drive);
  if (prepared) StartScan(drive);
}

void CVelquorDeletedFileRecoveryDlg::ScanDiskImage(const QString& path) {
  CLogicalDrives image;
  image.name = Utf8(path);
  image.mediaType = DRIVE_MEDIA_FIXED;
  // A whole-disk image holds its volumes in its partitions: they become drives to choose from.
  g_session.Reset();
  // OpenVolume is handed nothing but the session, so the path has to be in the label before the
  // call.
  g_session.label = image.name;
  if (!OpenVolume(g_session)) {
    ExplainOpenFailure();
    return;
  }
  // An image that starts with a volume is scanned as a whole and its partition table is not looked
  // at. Without a readable table, or with an empty one, the image also goes on to
  // PrepareLogicalDrive below.
  if (!StartsWithVolume(g_session)) {
    PartitionTable table;
    int ignored = 0;
    if (ReadSessionTable(g_session, table, ignored) && !table.partitions.empty()) {
      // The partitions are described from the open session, so the reset has to wait until after
      // this call. The records keep the image's path, and PrepareLogicalDrive opens it again once
      // a partition is chosen.
      ListImagePartitions(image.name, DescribePartitions(g_session, table));
      g_session.Reset();
      return;
    }
  }
  if (!PrepareLogicalDrive(image)) return;
  // The image tells its own file system (by the boot sector just recognised) and size.
  image.fileSystem = FileSystemNameIn(g_session.drivers, g_session.volume.fsType);
  image.size = WholeKilobyteSizeText(g_session.SourceBytes());
  StartScan(image);
}

void CVelquorDeletedFileRecoveryDlg::ListImagePartitions(const std::string& image,
                                                         const std::vector<ListedPartition>& partitions) {
  // The partitions of the image opened before are replaced, not added to. They are kept apart from
  // m_drives because LoadList empties that on each run and copies them in again, so they survive a
  // refresh.
  m_imagePartitions.clear();
  const std::string file = std::filesystem::path(image).filename().string();
  for (const ListedPartition& listed : partitions) {
    // An extended partition is only a container for logical ones and holds no volume of its own to
    // scan.
    if (listed.partition.extended) continue;
    CLogicalDrives drive;
    drive.name = file + " partition " + std::to_string(listed.partition.index);
    drive.image = image;
    drive.partition = listed.partition;
    drive.serialNumber = TEXT_NO_SERIAL;
    drive.fileSystem = listed.fileSystem;
    drive.mediaType = DRIVE_MEDIA_FIXED;
    drive.size = WholeKilobyteSizeText(listed.partition.sectors * PARTITION_UNIT);
    m_imagePartitions.push_back(std::move(drive));
  }
  m_listMode = LIST_EXISTING;
  LoadList();
}

bool CVelquorDeletedFileRecoveryDlg::PrepareLogicalDrive(const CLogicalDrives& drive) {
  g_session.Reset();
  m_scanKind = SCAN_LOGICAL_DRIVE;
  // A partition's name is made up for the list, so the source to open is the image it came from;
  // for other records the name itself identifies the source.
  g_session.label = drive.partition ? drive.image : drive.name;
  if (!OpenVolume(g_session)) {
    ExplainOpenFailure();
    m_next->setEnabled(false);
    return false;
  }
  // The partition is selected before the source is described, and before SourceBytes is read for
  // the sector count below.
  if (drive.partition) SelectPartition(g_session, *drive.partition);
  SourceDescription source = DescribeOpenSource(g_session);
  // The drive list's own sector size and file system rule, where the list gave them.
  if (const std::uint32_t bytesPerSector = ParseDecimal(drive.bytesPerSector); bytesPerSector != 0) {
    source.bytesPerSector = static_cast<std::uint16_t>(bytesPerSector);
    // The sector count has to follow the sector size: 1,048,576 bytes are 2,048 sectors of 512
    // bytes but only 256 of 4,096. Records made from an image set no sector size, so the values of
    // the opened source stand.
    source.totalSectors = g_session.SourceBytes() / bytesPerSector;
  }
  if (!drive.fileSystem.empty()) source.fileSystem = drive.fileSystem;
  // The qualifier is needed: inside this class the bare name finds the member function, which
  // hides the free one.
  vqu::PrepareLogicalDrive(g_session, source);
  if (!RecognizeVolume(g_session)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_OPEN_FAILED);
    m_next->setEnabled(false);
    // Rebuilding the list also clears the choice. The open failure above leaves list and choice as
    // they are and only turns Next off.
    LoadList();
    return false;
  }
  return true;
}

bool CVelquorDeletedFileRecoveryDlg::PrepareLostDrive(const CLogicalDrives& drive) {
  // Unlike PrepareLogicalDrive, this neither resets nor opens the session: the record's index
  // refers to volumes the session already holds.
  m_scanKind = SCAN_LOST_PARTITION;
  // Copies the entry into g_session.volume; a lost NTFS volume whose MFT cannot be read gets its message there.
  if (!drive.lostVolume || !SelectLostVolume(g_session, *drive.lostVolume)) {
    m_next->setEnabled(false);
    LoadList();
    return false;
  }
  g_session.label = drive.name;
  return true;
}

void CVelquorDeletedFileRecoveryDlg::StartScan(const CLogicalDrives& drive) {
  // Only code pages this system decodes are offered, so the choice takes.
  SetOemCodePage(m_codePage->currentData().toUInt());
  g_sourceFileSystem = drive.fileSystem;
  g_sizeText = drive.size;
  // done() hides this page, but exec() returns to its caller only after this handler has finished,
  // so the processing dialog and what follows it run inside this call. The globals above are
  // therefore set before it starts.
  done(QDialog::Accepted);
  RunProcessingDialog(JOB_SCAN, m_scanKind);
}

// One button does both jobs. In the lost list it goes back to the existing drives; otherwise it
// opens the disk dialog and, if that is accepted, lists the volumes found.
void CVelquorDeletedFileRecoveryDlg::OnSearchLost() {
  if (m_listMode == LIST_LOST) {
    m_loadingColour = true;
    UpdatePanelColour();
    m_listMode = LIST_EXISTING;
    // The volumes have to be released here, because Initialise takes a non-empty lostVolumes as
    // the sign to open with the lost list.
    ReleaseLostVolumes(g_session);
    PostLoad();
    m_searchLost->setText(Qt8(TEXT_SEARCH_LOST));
    SetPanelText(QStringLiteral("Information"));
    return;
  }
  m_loadingColour = false;
  UpdatePanelColour();
  CPhysicalDrivesDialog disks(this);
  if (disks.exec() != QDialog::Accepted) return;
  m_listMode = LIST_LOST;
  // An accepted search may have found nothing: LoadList then shows its error box and returns
  // false, and the page goes back to the existing drives. The mode is set before the call because
  // LoadList chooses its source by it.
  if (LoadList()) {
    m_searchLost->setText(Qt8(TEXT_VIEW_EXISTING));
    SetPanelText(Qt8(TEXT_WELCOME_LOST_DRIVES));
  } else {
    m_listMode = LIST_EXISTING;
    LoadList();
  }
}

void CVelquorDeletedFileRecoveryDlg::OnOpenImage() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Open disk image"), QString(), Qt8(DISK_IMAGE_FILTER));
  // The path is empty when the user cancels the file dialog; list and session then stay untouched.
  if (!path.isEmpty()) ScanDiskImage(path);
}

void CVelquorDeletedFileRecoveryDlg::OnHelp() { OpenHelp(this, HELP_TOPIC); }

}  // namespace vqu
