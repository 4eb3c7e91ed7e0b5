#pragma once
// The hex preview: a top-level frame titled with the file's name, holding a scrolling view that lists
// the preview buffer 32 bytes per line, each byte as one character. The frame releases the preview
// buffer when it goes.

#include <QAbstractScrollArea>
#include <QFont>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <span>

inline constexpr std::uint64_t HEX_BYTES_PER_LINE = 32;

// Line `line` of `data`: "Line " + the line number with at least 8 digits + ":" + four spaces, then
// the 32 bytes of the line as characters (Latin-1) separated by single spaces; positions past the end
// of the data show a space.
QString HexLine(std::span<const std::uint8_t> data, std::uint64_t line);
// The number of lines for `length` bytes: length / 32 rounded up.
std::uint64_t HexLineCount(std::uint64_t length);

class CHexView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Shows the first `length` bytes of `data` (the preview buffer, which outlives the view).
  CHexView(std::span<const std::uint8_t> data, QWidget* parent = nullptr);

  std::uint64_t LineCount() const { return m_lineCount; }
  int LineHeight() const { return m_lineHeight; }
  const QFont& TextFont() const { return m_font; }
  // How many lines the paints drew in all, and the range of the last paint: only the visible lines
  // are drawn, whatever the length of the file.
  std::uint64_t LinesPainted() const { return m_linesPainted; }
  std::uint64_t LastPaintFirstLine() const { return m_lastPaintFirst; }
  std::uint64_t LastPaintLastLine() const { return m_lastPaintLast; }
  void ResetLinesPainted() { m_linesPainted = 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateScrollBars();

  std::span<const std::uint8_t> m_data;
  QFont m_font;
  std::uint64_t m_lineCount = 0;
  int m_lineHeight = 1;
  std::uint64_t m_linesPainted = 0;
  std::uint64_t m_lastPaintFirst = 0;
  std::uint64_t m_lastPaintLast = 0;
};

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // A frame over the preview buffer (g_previewData, g_previewLength), titled `title`; it deletes
  // itself when closed and then releases the preview buffer.
  explicit CMainFrame(const QString& title, QWidget* owner = nullptr);
  ~CMainFrame() override;

  CHexView* View() const { return m_view; }

 private:
  CHexView* m_view = nullptr;
};
