/*
 * Lets the user choose a burner and a cache folder, and on OK turns that choice into the save
 * job's destination. The constructor fills both lists and only then connects the handlers, which
 * write each later choice to the burner, g_cacheDrive, g_saveSettings or the sheet. OnSetActive
 * marks this page as the current one in g_savingPage and clears the sheet's m_confirmed. OnOK runs
 * its checks in order and sets m_confirmed to 1 only when the cache folder has been made.
 */
#include "browser/saving/burn_data_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cerrno>

#include "browser/saving/cache_drives.h"
#include "browser/saving/excluded_types_box.h"
#include "browser/saving/saving_sheet.h"
#include "engine/volume.h"
#include "output/burn_job.h"
#include "output/burner.h"
#include "output/job_settings.h"
#include "output/selection.h"
#include "platform/error_codes.h"
#include "platform/ports.h"
#include "platform/same_device.h"
#include "shell/job_state.h"

namespace vqu {

namespace {

// One value for the whole process. It is read while a page is being constructed, so a change
// reaches pages made later, not one already open.
std::string& MountsFile() {
  static std::string file = MOUNTS_FILE;
  return file;
}

void ShowBox(std::string_view text, std::string_view caption, BoxIcon icon) {
  Boxes().Show(BoxOwner::MainWindow, text, caption, icon, BoxButtons::Ok);
}

}  // namespace

// An empty path restores the default, MOUNTS_FILE.
void CVQBurnDataDialog::SetMountsFile(std::string path) { MountsFile() = path.empty() ? MOUNTS_FILE : std::move(path); }

CVQBurnDataDialog::CVQBurnDataDialog(CVelquorDataSavingSheet& sheet) : m_sheet(sheet) {
  auto* devices = new QLabel(QStringLiteral("&CD/DVD Burning Devices"), this);
  m_devices = new QComboBox(this);
  devices->setBuddy(m_devices);
  auto* cache = new QLabel(QStringLiteral("Select drive to save temporary cache"), this);
  m_cacheDrives = new QComboBox(this);
  m_types = new ExcludedTypesBox(true, false, this);
  m_compress = new QCheckBox(QStringLiteral("&Compress Data"), this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(devices);
  layout->addWidget(m_devices);
  layout->addWidget(cache);
  layout->addWidget(m_cacheDrives);
  layout->addSpacing(12);
  layout->addWidget(m_types);
  layout->addSpacing(12);
  layout->addWidget(m_compress);
  layout->addStretch(1);

  m_compress->setChecked(g_saveSettings.compress != 0);
  FillDevices();
  FillCacheDrives();
  // Comes after the filling, and only disables controls: the lists keep their entries and the
  // first device stays selected.
  ApplyFixedDriveRule();

  // Connected after filling: the first entries are taken without the checks of a user's choice.
  connect(m_devices, &QComboBox::currentIndexChanged, this, &CVQBurnDataDialog::OnDeviceChosen);
  connect(m_cacheDrives, &QComboBox::currentIndexChanged, this, &CVQBurnDataDialog::OnCacheDriveChosen);
  connect(m_compress, &QCheckBox::clicked, this, [](bool ticked) { g_saveSettings.compress = ticked ? 1 : 0; });
}

// The list is never sorted: an entry's index is the burner's device index.
void CVQBurnDataDialog::FillDevices() {
  Burner& burner = TheBurner();
  const int count = burner.DeviceCount();
  for (int index = 0; index < count; ++index) m_devices->addItem(QString::fromStdString(burner.DeviceName(index)));
  // No handler is connected yet, so the burner has to be told of the first device here. With no
  // devices nothing is selected.
  if (count > 0) {
    m_devices->setCurrentIndex(0);
    burner.SelectDevice(0);
  }
}

void CVQBurnDataDialog::FillCacheDrives() {
  for (const CacheDrive& drive : ListCacheDrives(MountsFile(), TemporaryFolder())) {
    // The plain folder travels as the entry's data, so it never has to be cut out of the displayed
    // "folder [label]" text.
    m_cacheDrives->addItem(QString::fromStdString(CacheDriveText(drive)), QString::fromStdString(drive.folder));
  }
  if (m_cacheDrives->count() > 0) {
    m_cacheDrives->setCurrentIndex(0);
    g_cacheDrive = SelectedCacheFolder();
  }
}

// Nothing here enables a control again. In OnSetActive it must run after SetOkEnabled(), because
// it overrides that result.
void CVQBurnDataDialog::ApplyFixedDriveRule() {
  if (CVelquorDataSavingSheet::ProgramOnFixedDrive()) return;
  m_compress->setEnabled(false);
  m_types->IgnoreBox().setEnabled(false);
  m_devices->setEnabled(false);
  m_cacheDrives->setEnabled(false);
  // The OK button belongs to the sheet and serves the other page too, so it is touched only while
  // this page is in front.
  if (m_sheet.Tabs().currentWidget() == this) m_sheet.SetOkEnabled(false);
}

// An empty list has no current data, which gives an empty string.
std::string CVQBurnDataDialog::SelectedCacheFolder() const {
  return m_cacheDrives->currentData().toString().toStdString();
}

// Free space that cannot be read counts as 0, so the test then passes only for an empty selection:
// 0 >= 700 fails, 0 >= 0 holds.
bool CVQBurnDataDialog::CacheHasRoom(const std::string& folder) const {
  return FreeBytes(folder).value_or(0) >= g_selection.selectedBytes;
}

void CVQBurnDataDialog::OnSetActive() {
  m_sheet.m_confirmed = 0;
  g_savingPage = 1;
  // OK only for a device that can write; the medium is checked on OK.
  m_sheet.SetOkEnabled(m_devices->count() > 0 && TheBurner().DeviceCanWrite());
  ApplyFixedDriveRule();
}

void CVQBurnDataDialog::OnDeviceChosen(int index) {
  // The combo box reports -1 when no entry is current.
  if (index < 0) return;
  m_sheet.m_burnerName = m_devices->itemText(index).toStdString();
  Burner& burner = TheBurner();
  // The device must be selected first, since DeviceCanWrite() takes no index and answers for the
  // selected device.
  burner.SelectDevice(index);
  m_sheet.SetOkEnabled(burner.DeviceCanWrite());
}

void CVQBurnDataDialog::OnCacheDriveChosen(int index) {
  if (index < 0) return;
  g_cacheDrive = SelectedCacheFolder();
  // Only a warning: the choice stays.
  if (!CacheHasRoom(g_cacheDrive)) ShowBox(TEXT_INSUFFICIENT_CACHE_SPACE, "Information", BoxIcon::Information);
}

void CVQBurnDataDialog::OnOK() {
  if (g_savingPage != 1 || m_devices->count() == 0) return;
  // Taken again from the lists because the first entries, if never changed, have not passed
  // through the two handlers.
  m_sheet.m_burnerName = m_devices->currentText().toStdString();
  g_cacheDrive = SelectedCacheFolder();
  Burner& burner = TheBurner();
  if (burner.MediumType() == 0) {
    ShowBox(TEXT_INSERT_MEDIA, "Error", BoxIcon::Error);
    return;
  }
  if (!burner.MediumWritable()) {
    ShowBox(TEXT_INSERT_WRITABLE_MEDIA, "Error", BoxIcon::Error);
    return;
  }
  if (!CacheHasRoom(g_cacheDrive)) {
    ShowBox(TEXT_INSUFFICIENT_CACHE_SPACE, "Information", BoxIcon::Information);
    return;
  }
  // Any answer but Yes ends the attempt and withdraws the confirmation.
  if (Boxes().Show(BoxOwner::MainWindow, TEXT_CACHE_SAME_LOCATION, "Confirm", BoxIcon::Question, BoxButtons::YesNo) !=
      BoxAnswer::Yes) {
    m_sheet.m_confirmed = 0;
    return;
  }
  // Checked before MakeCacheFolder, so that a refused drive gets no new folder.
  if (FolderIsOnSource(g_cacheDrive, SourcePath(g_session.label))) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_DESTINATION_ON_SOURCE);
    m_sheet.m_confirmed = 0;
    return;
  }
  // A cache folder that cannot be made is a failure, not a confirmation: the burn would have nowhere to go.
  const std::optional<std::string> cache = MakeCacheFolder(g_cacheDrive);
  if (!cache) {
    // Copied at once: the calls that build and show the message may themselves change errno.
    const int error = errno;
    ShowErrorBox(BoxOwner::MainWindow, SystemErrorText(ErrorCodeFromErrno(error)));
    m_sheet.m_confirmed = 0;
    return;
  }
  m_sheet.m_confirmed = 1;
  // The destination is the folder MakeCacheFolder returned, not the drive folder chosen in the
  // list.
  SetDestinationPath(g_saveSettings, *cache);
}

}  // namespace vqu
