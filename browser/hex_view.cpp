#include "browser/hex_view.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "engine/content.h"
#include "shell/wizard_dialog.h"

namespace {

// Room around the text, as the lines are drawn at x = 2, y = line * height + 2.
constexpr int TEXT_MARGIN = 2;
// "Line " + 8 digits + ":" + 4 spaces + 32 characters + 31 spaces.
constexpr int LINE_CHARACTERS = 5 + 8 + 1 + 4 + 32 + 31;

// One byte as one character cell. Latin-1 gives every printable byte its own character; control codes
// (C0, DEL, C1) have no glyph and a tab or line feed would break the column layout, so they show as ".".
QChar ByteCharacter(std::uint8_t byte) {
  if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) return QLatin1Char('.');
  return QChar(static_cast<char16_t>(byte));
}

}  // namespace

QString HexLine(std::span<const std::uint8_t> data, std::uint64_t line) {
  QString text = QStringLiteral("Line %1:    ").arg(line, 8, 10, QLatin1Char('0'));
  const std::uint64_t first = line * HEX_BYTES_PER_LINE;
  for (std::uint64_t i = 0; i < HEX_BYTES_PER_LINE; ++i) {
    if (i != 0) text += QLatin1Char(' ');
    const std::uint64_t at = first + i;
    text += at < data.size() ? ByteCharacter(data[static_cast<std::size_t>(at)]) : QLatin1Char(' ');
  }
  return text;
}

std::uint64_t HexLineCount(std::uint64_t length) { return (length + HEX_BYTES_PER_LINE - 1) / HEX_BYTES_PER_LINE; }

CHexView::CHexView(std::span<const std::uint8_t> data, QWidget* parent)
    : QAbstractScrollArea(parent), m_data(data), m_font(QStringLiteral("Courier New"), 10) {
  // Where Courier New is missing, another fixed-pitch font keeps the columns.
  m_font.setStyleHint(QFont::TypeWriter);
  m_font.setFixedPitch(true);
  const QFontMetrics metrics(m_font);
  m_lineHeight = std::max(1, metrics.height() + metrics.leading());
  m_lineCount = HexLineCount(m_data.size());
  viewport()->setAutoFillBackground(true);
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Window, Qt::white);
  viewport()->setPalette(palette);
  viewport()->setBackgroundRole(QPalette::Base);
  // The lines are not scrolled sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  UpdateScrollBars();
}

void CHexView::UpdateScrollBars() {
  const std::uint64_t total = m_lineCount * static_cast<std::uint64_t>(m_lineHeight);
  const std::uint64_t page = static_cast<std::uint64_t>(std::max(0, viewport()->height()));
  const std::uint64_t range = total > page ? total - page : 0;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, static_cast<int>(std::min<std::uint64_t>(range, INT32_MAX)));
  // A page and a line both move by one line.
  bar->setSingleStep(m_lineHeight);
  bar->setPageStep(m_lineHeight);
}

void CHexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
  viewport()->update();
}

void CHexView::scrollContentsBy(int, int) { viewport()->update(); }

void CHexView::paintEvent(QPaintEvent* event) {
  if (m_lineCount == 0) return;
  QPainter painter(viewport());
  painter.setFont(m_font);
  painter.setPen(Qt::black);
  // The clip box in document coordinates.
  const std::int64_t scroll = verticalScrollBar()->value();
  const QRect clip = event->rect();
  const std::int64_t top = std::max<std::int64_t>(0, clip.top() + scroll);
  const std::int64_t bottom = std::max<std::int64_t>(0, clip.bottom() + 1 + scroll);
  const std::uint64_t first = static_cast<std::uint64_t>(top) / static_cast<std::uint64_t>(m_lineHeight);
  const std::uint64_t last =
      std::min(static_cast<std::uint64_t>(bottom + m_lineHeight - 1) / static_cast<std::uint64_t>(m_lineHeight),
               m_lineCount - 1);
  const int ascent = QFontMetrics(m_font).ascent();
  m_lastPaintFirst = first;
  m_lastPaintLast = last;
  for (std::uint64_t line = first; line <= last; ++line) {
    const std::int64_t y = static_cast<std::int64_t>(line) * m_lineHeight + TEXT_MARGIN - scroll;
    painter.drawText(TEXT_MARGIN, static_cast<int>(y) + ascent, HexLine(m_data, line));
    ++m_linesPainted;
  }
}

CMainFrame::CMainFrame(const QString& title, QWidget* owner) : QMainWindow(owner, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setWindowIcon(ApplicationIcon());
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(g_previewLength, g_previewData.size()));
  m_view = new CHexView(std::span<const std::uint8_t>(g_previewData.data(), length), this);
  setCentralWidget(m_view);
  // Wide enough for a whole line where the screen allows it.
  int width = QFontMetrics(m_view->TextFont()).horizontalAdvance(QString(LINE_CHARACTERS, QLatin1Char('M'))) +
              4 * TEXT_MARGIN + 2 * m_view->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
  int height = 480;
  if (const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen()) {
    width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    height = std::min(height, screen->availableGeometry().height() * 9 / 10);
  }
  resize(width, height);
}

CMainFrame::~CMainFrame() {
  // The view shows the preview buffer: it goes first, then the buffer.
  delete m_view;
  m_view = nullptr;
  ReleasePreview();
}
