#pragma once
// Window sizes the user chose, kept between runs, and sizes that fit the screen a window is on.

#include <QSettings>
#include <QSize>
#include <QString>
#include <memory>

class QWidget;

namespace vqu {

// The program's settings (~/.config/Velquor/Velquor Undelete.conf), named the same whoever calls.
std::unique_ptr<QSettings> ProgramSettings();

// `wanted` made no larger than the free area of the screen `window` is on (or the primary screen),
// leaving room for the window's frame.
QSize FitToScreen(const QWidget& window, QSize wanted);

// Gives `window` the size it had when it was last hidden (kept under `key`), else `preferred`, both
// fitted to the screen; from then on its size is kept whenever it is hidden or closed.
void RememberWindowSize(QWidget& window, const QString& key, QSize preferred);

}  // namespace vqu
