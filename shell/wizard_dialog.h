#pragma once
// What the wizard's dialogs share: their caption, icon and size, the picture buttons, the Help button,
// text conversions, and the hint that follows a failed open for lack of rights.

#include <QIcon>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

class QDialog;
class QPushButton;
class QToolButton;
class QWidget;

namespace vqu {

inline constexpr std::string_view WIZARD_CAPTION = "Velquor Undelete";
inline constexpr int WIZARD_WIDTH = 650;
inline constexpr int WIZARD_HEIGHT = 500;

inline constexpr std::string_view TEXT_NEEDS_ROOT =
    "Reading drives and disks needs root rights.\nPlease start Velquor Undelete as root, for example with "
    "pkexec velquor-undelete.";

// Texts of the engine are UTF-8; these convert both ways (and pass a QString through unchanged).
QString Qt8(std::string_view text);
inline const QString& Qt8(const QString& text) { return text; }
std::string Utf8(const QString& text);
inline const std::string& Utf8(const std::string& text) { return text; }

QIcon ApplicationIcon();
// The caption, the application icon as big and small icon, and the size of a wizard page (or less, on a
// screen too small for it).
void SetUpWizardDialog(QDialog& dialog);
// A push button with a 24 by 24 picture, sized `width` by 35 pixels. It never acts as the default
// button, so Enter does not press it.
QPushButton* MakePictureButton(const QString& text, const QString& picture, int width, QWidget* parent);
// The Help button: the first picture of the help strip, the second while the mouse is over it, the
// tooltip "Help".
QToolButton* MakeHelpButton(QWidget* parent);
// F1 anywhere in `window` calls `open`. Windows it owns (a dialog run over it) have their own F1: the
// key belongs to the window that has the focus, so the two never compete.
void OnHelpKey(QWidget& window, std::function<void()> open);

// After OpenVolume failed (it showed its own message): when the reason was a lack of rights, tells
// the user to start the program as root.
void ExplainOpenFailure();

}  // namespace vqu
