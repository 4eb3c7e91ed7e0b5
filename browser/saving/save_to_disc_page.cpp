/*
 * Takes a destination folder, typed or browsed, and makes it the save job's destination once OnOK
 * has accepted it. The path edit drives the sheet's OK button through OnPathChanged, and a folder
 * from OnBrowse is put into the same edit, so both ways meet there. OnSetActive clears the sheet's
 * m_confirmed and sets g_savingPage to 0, the value OnOK requires before it acts. Compression is
 * written to g_saveSettings as soon as it is clicked.
 */
#include "browser/saving/save_to_disc_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "browser/controls/x_edit.h"
#include "browser/saving/excluded_types_box.h"
#include "browser/saving/saving_sheet.h"
#include "engine/volume.h"
#include "output/job_settings.h"
#include "output/save_job.h"
#include "platform/ports.h"
#include "platform/same_device.h"
#include "shell/job_state.h"

namespace vqu {

namespace {

// Shared by all pages of the process. While it is empty, OnBrowse uses Qt's own folder dialog.
std::function<QString(QWidget*, const QString&)>& FolderChooser() {
  static std::function<QString(QWidget*, const QString&)> chooser;
  return chooser;
}

// The folder can serve as the destination: it exists, is a folder and may be entered and written by
// this process (what becoming the current directory proves, without changing it for every thread).
bool UsableFolder(const std::string& path) {
  struct stat info {};
  // stat() follows symbolic links, so a link to a folder is accepted.
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

// Passing an empty function brings the Qt dialog back.
void CVQSaveDataToDiscPage::SetFolderChooser(std::function<QString(QWidget* owner, const QString& title)> chooser) {
  FolderChooser() = std::move(chooser);
}

CVQSaveDataToDiscPage::CVQSaveDataToDiscPage(CVelquorDataSavingSheet& sheet) : m_sheet(sheet) {
  auto* drives = new QLabel(QStringLiteral("&Local Drives"), this);
  m_path = new CXEdit(QString::fromUtf8(TEXT_ENTER_PATH_HINT), this);
  drives->setBuddy(m_path);
  m_browse = new QPushButton(QStringLiteral("..."), this);
  m_types = new ExcludedTypesBox(false, true, this);
  m_compress = new QCheckBox(QStringLiteral("&Compress Data"), this);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(m_path, 1);
  pathRow->addWidget(m_browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(drives);
  layout->addLayout(pathRow);
  layout->addSpacing(12);
  layout->addWidget(m_types);
  layout->addSpacing(12);
  layout->addWidget(m_compress);
  layout->addStretch(1);

  m_compress->setChecked(g_saveSettings.compress != 0);
  // Only the box is disabled: it still shows the setting, and the path controls stay usable.
  if (!CVelquorDataSavingSheet::ProgramOnFixedDrive()) m_compress->setEnabled(false);

  connect(m_path, &QLineEdit::textChanged, this, &CVQSaveDataToDiscPage::OnPathChanged);
  connect(m_browse, &QPushButton::clicked, this, &CVQSaveDataToDiscPage::OnBrowse);
  connect(m_compress, &QCheckBox::clicked, this, [](bool ticked) { g_saveSettings.compress = ticked ? 1 : 0; });
  m_path->installEventFilter(this);
}

void CVQSaveDataToDiscPage::OnSetActive() {
  m_sheet.m_confirmed = 0;
  g_savingPage = 0;
  // Read through UserText() and not text(), because the edit may be showing its hint.
  const QString path = m_path->UserText();
  m_sheet.SetOkEnabled(!path.isEmpty());
  // Coming back to this page makes its path the destination again. The folder is not checked here;
  // that is left to OnOK.
  if (!path.isEmpty()) SetDestinationPath(g_saveSettings, path.toStdString());
}

void CVQSaveDataToDiscPage::OnPathChanged() {
  // The OK button is shared with the burning page, so a change made while that page is in front
  // must not alter it.
  if (m_sheet.Tabs().currentWidget() == this) m_sheet.SetOkEnabled(!m_path->UserText().isEmpty());
}

bool CVQSaveDataToDiscPage::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the edit empty brings the hint back. The InHintMode() test avoids setting a hint that
  // is already shown.
  if (watched == m_path && event->type() == QEvent::FocusOut && m_path->UserText().isEmpty() && !m_path->InHintMode()) {
    m_path->ShowHint();
  }
  return QWidget::eventFilter(watched, event);
}

void CVQSaveDataToDiscPage::OnBrowse() {
  const QString title = QString::fromUtf8(TEXT_CHOOSE_SAVE_FOLDER);
  // The chooser is looked up at each click, so one set after the page was built is still used.
  const QString folder = FolderChooser()
                             ? FolderChooser()(this, title)
                             : QFileDialog::getExistingDirectory(this, title, QString(), QFileDialog::ShowDirsOnly);
  // An empty result means the user cancelled; the present path stays.
  if (folder.isEmpty()) return;
  // A chosen folder is the user's text: the hint goes first, as it does when the box takes the focus.
  if (m_path->InHintMode()) {
    QFocusEvent focusIn(QEvent::FocusIn, Qt::OtherFocusReason);
    // sendEvent() delivers at once, so the event may live on the stack and the edit has handled it
    // before setText() runs.
    QCoreApplication::sendEvent(m_path, &focusIn);
  }
  // A changed text emits textChanged, and OnPathChanged then updates the OK button.
  m_path->setText(folder);
}

// The question comes first and the folder is examined only after Yes. Each refusal sets
// m_confirmed to 0, so an earlier confirmation cannot outlast a failed attempt.
void CVQSaveDataToDiscPage::OnOK() {
  if (g_savingPage != 0) return;
  const BoxAnswer answer =
      Boxes().Show(BoxOwner::MainWindow, TEXT_SAVE_SAME_LOCATION, "Confirm", BoxIcon::Question, BoxButtons::YesNo);
  if (answer != BoxAnswer::Yes) {
    m_sheet.m_confirmed = 0;
    return;
  }
  const std::string path = m_path->UserText().toStdString();
  // Runs before the source check, so FolderIsOnSource is asked only about an existing, writable
  // folder.
  if (!UsableFolder(path)) {
    m_sheet.m_confirmed = 0;
    ShowErrorBox(BoxOwner::MainWindow, TEXT_SAVING_PATH_NOT_FOUND);
    return;
  }
  if (FolderIsOnSource(path, SourcePath(g_session.label))) {
    m_sheet.m_confirmed = 0;
    ShowErrorBox(BoxOwner::MainWindow, TEXT_DESTINATION_ON_SOURCE);
    return;
  }
  // Reached only when every check has passed; this method leaves the destination unchanged until
  // then.
  m_sheet.m_confirmed = 1;
  SetDestinationPath(g_saveSettings, path);
}

}  // namespace vqu
