/*
 * Builds the parts the wizard's dialogs have in common and converts text between the engine's
 * UTF-8 and Qt. The widgets made here belong to the parent passed in, which deletes them.
 * ExplainOpenFailure reads the reason for a failed open from g_session, so it must run before
 * another open changes it.
 */
#include "shell/wizard_dialog.h"

#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <cerrno>

#include "engine/volume.h"
#include "platform/ports.h"
#include "shell/job_state.h"
#include "shell/window_memory.h"

namespace vqu {

namespace {

constexpr int BUTTON_HEIGHT = 35;
constexpr int BUTTON_PICTURE_SIZE = 24;
const char* const APPLICATION_ICON = ":/icons/app.svg";
const char* const HELP_STRIP = ":/pictures/help_strip.png";
constexpr int STRIP_FRAMES = 3;

}  // namespace

// The length is passed along because a string_view need not end in a zero byte.
QString Qt8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string Utf8(const QString& text) { return text.toStdString(); }

QIcon ApplicationIcon() { return QIcon(APPLICATION_ICON); }

void SetUpWizardDialog(QDialog& dialog) {
  dialog.setWindowTitle(Qt8(WIZARD_CAPTION));
  dialog.setWindowIcon(ApplicationIcon());
  // With a free area of 640 by 480 and the 16 by 48 frame allowance, the 650 by 500 page becomes
  // 624 by 432.
  dialog.resize(FitToScreen(dialog, QSize(WIZARD_WIDTH, WIZARD_HEIGHT)));
}

QPushButton* MakePictureButton(const QString& text, const QString& picture, int width, QWidget* parent) {
  auto* button = new QPushButton(QIcon(picture), text, parent);
  button->setIconSize(QSize(BUTTON_PICTURE_SIZE, BUTTON_PICTURE_SIZE));
  button->setFixedSize(width, BUTTON_HEIGHT);
  // A push button inside a QDialog is auto-default unless told otherwise, and Enter would then
  // press it once it has the focus.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QToolButton* MakeHelpButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("help"));
  button->setToolTip(QStringLiteral("Help"));
  button->setAutoRaise(true);
  const QPixmap strip(HELP_STRIP);
  if (!strip.isNull()) {
    // The frames lie side by side: a strip 72 pixels wide gives frames of 24, cut at x 0 and x 24.
    // The third frame is not used.
    const int width = strip.width() / STRIP_FRAMES;
    QIcon icon;
    icon.addPixmap(strip.copy(0, 0, width, strip.height()), QIcon::Normal);
    icon.addPixmap(strip.copy(width, 0, width, strip.height()), QIcon::Active);
    button->setIcon(icon);
    button->setIconSize(QSize(width, strip.height()));
  } else {
    button->setText(QStringLiteral("?"));
  }
  return button;
}

// The shortcut is a child of `window` and goes with it, so `open` may refer to things that live as
// long as the window.
void OnHelpKey(QWidget& window, std::function<void()> open) {
  auto* key = new QShortcut(QKeySequence::HelpContents, &window);
  key->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(key, &QShortcut::activated, &window, std::move(open));
}

void ExplainOpenFailure() {
  // A container names its file and what is wrong with it (a missing segment, damage).
  if (!g_session.lastOpenProblem.empty()) {
    Boxes().Show(BoxOwner::MainWindow, g_session.lastOpenProblem, "Error", BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  // Other errors get no further box.
  if (g_session.lastOpenError != EACCES && g_session.lastOpenError != EPERM) return;
  Boxes().Show(BoxOwner::MainWindow, TEXT_NEEDS_ROOT, "Information", BoxIcon::Information, BoxButtons::Ok);
}

}  // namespace vqu
