#include "shell/window_memory.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>

namespace vqu {

namespace {

const char* const ORGANISATION = "Velquor";
const char* const APPLICATION = "Velquor Undelete";
// Room for a title bar and borders before the window is first shown and its frame is known.
constexpr QSize FRAME_ALLOWANCE(16, 48);
// Smaller than this a remembered size is taken as damaged and not used.
constexpr int SMALLEST_REMEMBERED = 100;

QString SizeKey(const QString& key) { return QStringLiteral("windows/") + key + QStringLiteral("/size"); }

// The keeper is found by its name: it has no meta-object of its own, so findChild<SizeKeeper*> would
// take any child for one.
const char* const KEEPER_NAME = "vqu-size-keeper";

// Keeps the size of the window it watches whenever that window is hidden (closing hides too).
class SizeKeeper final : public QObject {
 public:
  SizeKeeper(QWidget& window, QString key) : QObject(&window), window_(window), key_(std::move(key)) {
    setObjectName(QLatin1String(KEEPER_NAME));
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Hide && !window_.isMinimized()) {
      // A maximised window keeps the size it returns to.
      const QSize size = window_.isMaximized() ? window_.normalGeometry().size() : window_.size();
      if (size.isValid()) ProgramSettings()->setValue(SizeKey(key_), size);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget& window_;
  QString key_;
};

}  // namespace

std::unique_ptr<QSettings> ProgramSettings() {
  return std::make_unique<QSettings>(QLatin1String(ORGANISATION), QLatin1String(APPLICATION));
}

QSize FitToScreen(const QWidget& window, QSize wanted) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return wanted;
  QSize frame = window.frameGeometry().size() - window.geometry().size();
  if (!window.isVisible() || frame.isEmpty()) frame = FRAME_ALLOWANCE;
  const QSize room = screen->availableGeometry().size() - frame;
  return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

void RememberWindowSize(QWidget& window, const QString& key, QSize preferred) {
  const QSize kept = ProgramSettings()->value(SizeKey(key)).toSize();
  const bool usable = kept.width() >= SMALLEST_REMEMBERED && kept.height() >= SMALLEST_REMEMBERED;
  window.resize(FitToScreen(window, (usable ? kept : preferred).expandedTo(window.minimumSize())));
  if (window.findChild<QObject*>(QLatin1String(KEEPER_NAME), Qt::FindDirectChildrenOnly) == nullptr) {
    new SizeKeeper(window, key);
  }
}

}  // namespace vqu
