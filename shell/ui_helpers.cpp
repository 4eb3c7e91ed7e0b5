/*
 * Connects the dialogs to the file manager and the help window, and formats sizes, dates and
 * percentages for them. The help calls form a chain: OpenHelp takes its path from HelpFilePath,
 * which builds on ProgramFolder, and passes it to OpenHelpFile, which keeps one viewer in
 * g_helpViewer. The formatting functions keep no state here and return an empty text where there
 * is no value to show.
 */
#include "shell/ui_helpers.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/dos_date.h"
#include "platform/size_text.h"
#include "shell/help_viewer.h"

namespace vqu {

namespace {

// The one help window of the program, as HTML Help keeps one per owner: reused while its owner stays.
QPointer<HelpViewer> g_helpViewer;

// The local static is constructed on first use, so it is ready for a caller at any point of
// start-up. Returning a reference lets SetFolderOpener replace it.
std::function<bool(const std::string&)>& FolderOpener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}

}  // namespace

bool OpenFolderForUser(const std::string& path) {
  if (FolderOpener()) return FolderOpener()(path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void SetFolderOpener(std::function<bool(const std::string& path)> opener) { FolderOpener() = std::move(opener); }

// An executable at /opt/app/run gives "/opt/app/". If the link cannot be read, Qt's own answer is
// used. The slash is added only when absent, so a program in the root folder gives "/" and not
// "//".
QString ProgramFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  QString folder =
      error ? QCoreApplication::applicationDirPath() : QString::fromStdString(executable.parent_path().string());
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString HelpFilePath() { return ProgramFolder() + QLatin1String(HELP_FILE_NAME); }

bool OpenHelp(QWidget* owner, const QString& topic) { return OpenHelpFile(owner, HelpFilePath(), topic); }

// A viewer is reused only for the same owner and the same help file. Otherwise `fresh` holds the
// new one until its topic has been shown, so a failure destroys the new viewer and leaves the old
// one in place.
bool OpenHelpFile(QWidget* owner, const QString& helpFile, const QString& topic) {
  HelpViewer* viewer = g_helpViewer.data();
  std::unique_ptr<HelpViewer> fresh;
  if (viewer == nullptr || viewer->parentWidget() != owner || viewer->HelpFile() != helpFile) {
    auto archive = std::make_unique<ChmArchive>();
    if (!archive->Open(helpFile)) return false;
    fresh = std::make_unique<HelpViewer>(std::move(archive), helpFile, owner);
    viewer = fresh.get();
  }
  if (!viewer->ShowTopic(viewer->TopicPath(topic))) return false;
  if (fresh) {
    // The pointer is null when an owner has already deleted its viewer; deleting null does
    // nothing.
    delete g_helpViewer.data();
    g_helpViewer = fresh.release();  // its owner widget deletes it from here on
  }
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  return true;
}

QString ByteSizeText(std::uint64_t bytes) { return QString::fromStdString(SizeText(bytes)); }

QString DriveListByteSizeText(std::uint64_t bytes) { return QString::fromStdString(WholeKilobyteSizeText(bytes)); }

QString DateText(std::uint16_t dosDate) {
  const std::optional<CalendarDate> date = DecodeDosDate(dosDate);
  if (!date) return {};
  return QString::asprintf("%02u-%02u-%d", date->month, date->day, date->year);
}

QString DateTimeText(Instant instant) {
  const std::optional<std::tm> clock = LocalClockOf(instant);
  if (!clock) return {};
  // tm_mon counts from 0 and tm_year from 1900: 2 and 124 print as "03" and "2024".
  return QString::asprintf("%02d-%02d-%d %02d:%02d:%02d", clock->tm_mon + 1, clock->tm_mday, clock->tm_year + 1900,
                           clock->tm_hour, clock->tm_min, clock->tm_sec);
}

QString RecoverableText(const NODE& node) {
  const std::uint8_t percent = node.Recoverable();
  if (node.IsLive() || percent == RECOVERABLE_UNKNOWN) return {};
  return QString::asprintf("%u %%", unsigned{percent});
}

void PaintBanner(QPainter& painter, const QString& pictureName) {
  QPixmap picture;
  // A loaded picture is cached under its name for later paints. A failed load is not, so a missing
  // picture is looked for again at each paint.
  if (!QPixmapCache::find(pictureName, &picture)) {
    if (!picture.load(pictureName)) return;
    QPixmapCache::insert(pictureName, picture);
  }
  painter.drawPixmap(0, 0, picture);
}

}  // namespace vqu
