#include "browser/preview.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "browser/found_name.h"
#include "engine/content.h"
#include "engine/run_flag.h"
#include "platform/error_codes.h"
#include "platform/ports.h"
#include "shell/job_state.h"

namespace vqu {

namespace {

bool IsAsciiAlphanumeric(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() > 0x7F || !c.isLetterOrNumber()) return false;
  }
  return true;
}

// The format suffix of the image readers that the name's extension names, if any.
std::optional<QByteArray> PictureSuffix(const QString& fileName) {
  const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
  const QString extension = dot < 0 ? fileName : fileName.mid(dot + 1);
  if (extension == QLatin1String("pdf")) return std::nullopt;
  // The readers' suffixes are plain ASCII; only ASCII letters compare without case, so no other
  // character can fold onto one of them.
  if (extension.isEmpty() || !IsAsciiAlphanumeric(extension)) return std::nullopt;
  const QByteArray wanted = extension.toLatin1().toLower();
  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  for (auto format = formats.crbegin(); format != formats.crend(); ++format) {
    if (format->toLower() == wanted) return wanted;
  }
  return std::nullopt;
}

void Centre(QWidget& window, QWidget* owner) {
  QRect area;
  if (owner != nullptr && owner->isVisible()) {
    area = owner->frameGeometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (area.isValid()) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(area.center());
    window.move(frame.topLeft());
  }
}

void ShowCentred(QWidget& window, QWidget* owner) {
  window.show();
  Centre(window, owner);
  window.update();
}

// A file of our own in the temporary folder: made exclusively (never an existing file, whatever its
// name), readable only by us, removed when this goes.
class PrivateTempFile {
 public:
  explicit PrivateTempFile(const QByteArray& suffix) {
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/vqu-preview-XXXXXX." + suffix;
    fd_ = mkostemps(pattern.data(), static_cast<int>(suffix.size() + 1), O_CLOEXEC);
    if (fd_ >= 0) path_ = pattern;
  }
  ~PrivateTempFile() {
    Close();
    if (!path_.isEmpty()) unlink(path_.constData());
  }
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  int Descriptor() const { return fd_; }
  QString Path() const { return QFile::decodeName(path_); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  QByteArray path_;
};

// Writes the node's content into a new private file; nothing when it could not be made or the copy
// ended on an error (whose message the copy has shown).
std::unique_ptr<PrivateTempFile> ExtractPicture(const NODE& node, const QByteArray& suffix) {
  auto file = std::make_unique<PrivateTempFile>(suffix);
  if (file->Descriptor() < 0) {
    ShowErrorBox(BoxOwner::MainWindow, std::strerror(errno));
    return nullptr;
  }
  // The copy goes on even after a stopped scan cleared the run flag.
  bool copied = true;
  try {
    const CopyOutcome outcome = CopyFoundFile(g_session, node, file->Descriptor(), {.ignoresStop = true});
    if (outcome.writeError != 0) {
      ShowErrorBox(BoxOwner::None, SystemErrorText(ErrorCodeFromErrno(outcome.writeError)));
      copied = false;
    }
  } catch (const UserAbort&) {
    copied = false;
  }
  file->Close();
  if (!copied) return nullptr;
  return file;
}

void PreviewPicture(QWidget* owner, const NODE& node, const QByteArray& suffix,
                    QPointer<CImageViewWindow>& imageWindow) {
  std::unique_ptr<PrivateTempFile> file = ExtractPicture(node, suffix);
  if (file == nullptr) return;
  auto* window = new CImageViewWindow(FoundName(node), owner);
  imageWindow = window;
  ShowCentred(*window, owner);
  // The window has taken the picture's size: centred again.
  if (window->Load(file->Path())) Centre(*window, owner);
  // The file has served its purpose once the picture is in memory.
  file.reset();
}

void PreviewBytes(QWidget* owner, const NODE& node, QPointer<CMainFrame>& hexFrame) {
  bool loaded = false;
  try {
    loaded = LoadPreview(g_session, node);
  } catch (const UserAbort&) {
    // A fatal read error: its message was shown; there is nothing to preview.
    ReleasePreview(g_session);
    return;
  }
  if (!loaded) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_PREVIEW_TOO_LARGE, "Error", BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  auto* frame = new CMainFrame(FoundName(node), owner);
  hexFrame = frame;
  ShowCentred(*frame, owner);
}

}  // namespace

bool IsPictureName(const QString& fileName) { return PictureSuffix(fileName).has_value(); }

void PreviewFoundFile(QWidget* owner, NODE& node, QPointer<CMainFrame>& hexFrame,
                      QPointer<CImageViewWindow>& imageWindow) {
  if (node.IsFolder() || hexFrame != nullptr || imageWindow != nullptr) return;
  if (const std::optional<QByteArray> suffix = PictureSuffix(FoundName(node))) {
    PreviewPicture(owner, node, *suffix, imageWindow);
  } else {
    PreviewBytes(owner, node, hexFrame);
  }
}

}  // namespace vqu
