#include "browser/image_view.h"

#include <QApplication>
#include <QFont>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>

#include "shell/wizard_dialog.h"

CImageViewWindow::CImageViewWindow(const QString& title, QWidget* owner)
    : QWidget(owner, Qt::Window), m_message(QString::fromLatin1(TEXT_IMAGE_LOADING)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setWindowIcon(ApplicationIcon());
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);
  resize(640, 480);
}

bool CImageViewWindow::Load(const QString& path) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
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
  QApplication::restoreOverrideCursor();
  update();
  return !m_picture.isNull();
}

void CImageViewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!m_fileName.isEmpty() && !m_picture.isNull()) {
    // The picture always fills the window; its aspect ratio is not kept.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), m_picture);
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
  update();
}
