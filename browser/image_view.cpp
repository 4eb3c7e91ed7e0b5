/*
 * Decodes one picture into memory and paints it, or a message in its place. Load sets the picture,
 * file name and message together, and PictureRect derives the drawing area from them and the
 * current window size. An empty rectangle from PictureRect is what makes paintEvent draw the
 * message.
 */
#include "browser/image_view.h"

#include <QApplication>
#include <QFont>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>

#include "shell/window_memory.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

constexpr QSize FIRST_SIZE(640, 480);
// A small picture still gets a window its title and the loading text fit in.
constexpr QSize SMALLEST_WINDOW(320, 240);

}  // namespace

CImageViewWindow::CImageViewWindow(const QString& title, QWidget* owner)
    : QWidget(owner, Qt::Window), m_message(QString::fromLatin1(TEXT_IMAGE_LOADING)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setWindowIcon(ApplicationIcon());
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);
  resize(FitToScreen(*this, FIRST_SIZE));
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
}

bool CImageViewWindow::Load(const QString& path) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Drops the old picture before decoding, so the two need not be in memory together.
  m_picture = QImage();
  m_fileName = path;
  QImageReader reader(path);
  // A picture's suffix may not say what it holds; its content decides.
  reader.setDecideFormatFromContent(true);
  m_picture = reader.read();
  if (m_picture.isNull() || m_picture.width() == 0 || m_picture.height() == 0) {
    m_picture = QImage();
    m_fileName.clear();
    m_message = QString::fromLatin1(TEXT_IMAGE_FAILED);
  }
  // Each side is raised on its own: a picture of 1000 x 100 asks for a window of 1000 x 240. After
  // a failure the window keeps its size.
  if (!m_picture.isNull()) resize(FitToScreen(*this, m_picture.size().expandedTo(SMALLEST_WINDOW)));
  // Must match the override above on every path, which is why a failed read does not return early.
  QApplication::restoreOverrideCursor();
  update();
  return !m_picture.isNull();
}

QRect CImageViewWindow::PictureRect() const {
  if (m_fileName.isEmpty() || m_picture.isNull()) return {};
  QSize size = m_picture.size();
  // Only ever shrinks: 1600 x 1200 in a window of 800 x 800 becomes 800 x 600, centred with 100
  // pixels free above and below.
  if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), size);
  target.moveCenter(rect().center());
  return target;
}

void CImageViewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (const QRect target = PictureRect(); !target.isEmpty()) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
    return;
  }
  painter.fillRect(rect(), palette().color(QPalette::Base));
  QFont font(QStringLiteral("Batang"));
  font.setPixelSize(14);
  font.setWeight(QFont::Black);
  font.setUnderline(true);
  font.setStyleHint(QFont::TypeWriter, QFont::PreferAntialias);
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, m_message);
}

void CImageViewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The target depends on the window's size, so the whole window is redrawn and not just the newly
  // exposed part.
  update();
}

}  // namespace vqu
