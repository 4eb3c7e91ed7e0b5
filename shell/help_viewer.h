#pragma once
// The program's help: topics compiled into VelquorUndelete.chm, read with chmlib and shown in a small
// browser window of our own. Pages and the pictures inside them both come out of the .chm.

#include <QByteArray>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>

struct chmFile;

namespace vqu {

// One open .chm file (read-only).
class ChmArchive {
 public:
  ChmArchive() = default;
  ChmArchive(const ChmArchive&) = delete;
  ChmArchive& operator=(const ChmArchive&) = delete;
  ~ChmArchive();

  bool Open(const QString& path);
  bool IsOpen() const { return file_ != nullptr; }
  // The bytes of the object at `path` ("/savedata.htm"), or nothing when the archive has no such object.
  std::optional<QByteArray> Read(const QString& path) const;
  // The project's default topic as an object path ("/index.htm"); empty when the archive names none.
  QString DefaultTopic() const;

 private:
  chmFile* file_ = nullptr;
};

// Turns a topic as the dialogs name it ("::/savedata.htm", "/savedata.htm" or "savedata.htm", also
// with the help file's path in front of "::") into an object path ("/savedata.htm"); empty for none.
QString HelpTopicPath(const QString& topic);

// The help window: back, forward and contents buttons over a text browser whose pages, links and
// pictures are read from the archive. Links to anything outside the archive are not followed.
class HelpViewer : public QWidget {
  Q_OBJECT

 public:
  // Takes the archive; `parent` owns the window (it is a window of its own, kept above its owner).
  HelpViewer(std::unique_ptr<ChmArchive> archive, const QString& helpFile, QWidget* parent);
  ~HelpViewer() override;

  const QString& HelpFile() const { return helpFile_; }
  // The object path of a topic as the dialogs name it; the default topic for an empty one.
  QString TopicPath(const QString& topic) const;
  // Shows the object at `path`; false (and nothing changes) when the archive does not hold it.
  bool ShowTopic(const QString& path);
  QTextBrowser* Browser() const { return browser_; }
  // The object path of the page shown.
  QString CurrentTopic() const;

 private:
  std::unique_ptr<ChmArchive> archive_;
  QString helpFile_;
  QTextBrowser* browser_;
};

}  // namespace vqu
