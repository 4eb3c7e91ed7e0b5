#pragma once
// The image preview: a top-level window titled with the file's name that loads one picture file and
// shows it at its own size, centred, scaled down (keeping its shape) only when the window is smaller;
// before loading, and when the picture does not decode, it shows a short message instead. The window
// takes the picture's size where the screen has room; Esc closes it.

#include <QImage>
#include <QString>
#include <QWidget>

namespace vqu {

inline constexpr const char* TEXT_IMAGE_LOADING = "Please Wait. Loading Image file...";
inline constexpr const char* TEXT_IMAGE_FAILED = "Drawing Failed...";

class CImageViewWindow : public QWidget {
  Q_OBJECT

 public:
  // Deletes itself when closed.
  explicit CImageViewWindow(const QString& title, QWidget* owner = nullptr);

  // Loads the picture at `path` under the wait cursor (the previous picture goes first) and repaints.
  // False, with the failure message shown, when it does not decode to a picture.
  bool Load(const QString& path);

  const QString& Message() const { return m_message; }
  bool HasPicture() const { return !m_picture.isNull(); }
  QSize PictureSize() const { return m_picture.size(); }
  // Where the picture is drawn in the window's current size (empty without a picture).
  QRect PictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString m_fileName;  // the loaded file; empty before loading and after a failed load
  QString m_message;
  QImage m_picture;
};

}  // namespace vqu
