/*
 * Builds the dialog with the two saving pages and passes tab changes, OK and Help on to them. The
 * constructor creates the button box before the pages and brings the first page up itself, since
 * its signals are connected last. On OK both pages are asked in turn before the dialog closes. The
 * fixed drive check is static: its replaceable probe is shared by the whole program rather than
 * kept per sheet.
 */
#include "browser/saving/saving_sheet.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "browser/saving/burn_data_page.h"
#include "browser/saving/cache_drives.h"
#include "browser/saving/save_to_disc_page.h"
#include "shell/ui_helpers.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

// A function-local static, built on first use, so the setter and the check work on the same
// object.
std::function<bool()>& FixedDriveProbe() {
  static std::function<bool()> probe;
  return probe;
}

}  // namespace

void CVelquorDataSavingSheet::SetFixedDriveProbe(std::function<bool()> probe) { FixedDriveProbe() = std::move(probe); }

bool CVelquorDataSavingSheet::ProgramOnFixedDrive() {
  // An empty std::function tests false, so without a probe the folder of the running program is
  // looked up among the mounts.
  if (FixedDriveProbe()) return FixedDriveProbe()();
  return FolderOnFixedDrive(QCoreApplication::applicationDirPath().toStdString(), MOUNTS_FILE);
}

CVelquorDataSavingSheet::CVelquorDataSavingSheet() : QDialog(nullptr) {
  setWindowTitle(QString::fromUtf8(TEXT_SAVING_OPTIONS_CAPTION));
  setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
  m_tabs = new QTabWidget(this);
  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addWidget(m_buttons);

  // The order of the addTab calls fixes the indices OnPageChanged compares with.
  m_localPage = new CVQSaveDataToDiscPage(*this);
  m_tabs->addTab(m_localPage, QStringLiteral("Save data to local drive"));
  m_burnPage = new CVQBurnDataDialog(*this);
  m_tabs->addTab(m_burnPage, QStringLiteral("Burn data to CD/DVD"));
  m_tabs->setCurrentIndex(0);
  // Until a folder is entered there is nothing to confirm.
  SetOkEnabled(false);
  // currentChanged is not connected yet, so the first page would otherwise miss its activation.
  m_localPage->OnSetActive();

  connect(m_tabs, &QTabWidget::currentChanged, this, &CVelquorDataSavingSheet::OnPageChanged);
  connect(m_buttons, &QDialogButtonBox::accepted, this, &CVelquorDataSavingSheet::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &CVelquorDataSavingSheet::reject);
  connect(m_buttons, &QDialogButtonBox::helpRequested, this, &CVelquorDataSavingSheet::OnHelp);
  OnHelpKey(*this, [this] { OnHelp(); });
}

CVelquorDataSavingSheet::~CVelquorDataSavingSheet() = default;

QPushButton* CVelquorDataSavingSheet::OkButton() const { return m_buttons->button(QDialogButtonBox::Ok); }

void CVelquorDataSavingSheet::SetOkEnabled(bool enabled) { OkButton()->setEnabled(enabled); }

void CVelquorDataSavingSheet::OnPageChanged(int index) {
  if (index == 0) m_localPage->OnSetActive();
  if (index == 1) m_burnPage->OnSetActive();
}

void CVelquorDataSavingSheet::accept() {
  m_localPage->OnOK();
  m_burnPage->OnOK();
  QDialog::accept();
}

void CVelquorDataSavingSheet::OnHelp() {
  // Only 0 selects the local drive topic; any other value opens the burning one.
  OpenHelp(this, g_savingPage == 0 ? QStringLiteral("::/savedata.htm") : QStringLiteral("::/undeleteburntocddvd.htm"));
}

}  // namespace vqu
