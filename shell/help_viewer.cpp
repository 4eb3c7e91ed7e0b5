/*
 * Shows help pages out of a .chm archive in a window with back, forward and contents buttons. A
 * topic is first turned into an object path, ShowTopic checks that the archive holds it, and the
 * browser is then given a chm: URL. From there Qt asks ChmBrowser for the page and for each
 * stylesheet and picture in it, and the answers come from ChmArchive::Read. The viewer owns the
 * archive while the browser keeps a plain reference to it, and members are destroyed before child
 * widgets, so the browser must not read the archive during its own destruction.
 */
#include "shell/help_viewer.h"

#include <chm_lib.h>

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>
#include <cstring>

#include "shell/window_memory.h"

namespace vqu {

namespace {

// The chm URL scheme of the browser: "chm:/savedata.htm"; relative links resolve inside the archive.
const char* const SCHEME = "chm";
// Our own topics and pictures are small; anything larger is not ours to show.
constexpr LONGUINT64 MAX_OBJECT_BYTES = 16U << 20;
// #SYSTEM holds tagged records after a 4-byte version: 16-bit code, 16-bit length, data.
constexpr std::uint16_t SYSTEM_DEFAULT_TOPIC = 2;
constexpr int SYSTEM_HEADER_BYTES = 4;
constexpr int SYSTEM_RECORD_HEADER_BYTES = 4;

// Low byte first: the bytes 34 12 (hex) give 0x1234. The casts to unsigned keep bytes from 0x80 up
// from being sign-extended. The caller must make sure that offset + 1 lies inside `bytes`.
std::uint16_t ReadU16(const QByteArray& bytes, qsizetype offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                    (static_cast<std::uint8_t>(bytes[offset + 1]) << 8));
}

// The path needs its leading "/", as HelpTopicPath gives it; CurrentTopic reads the same path back
// from the URL.
QUrl TopicUrl(const QString& path) {
  QUrl url;
  url.setScheme(QString::fromLatin1(SCHEME));
  url.setPath(path);
  return url;
}

// Reads every page, stylesheet and picture the browser asks for out of the archive.
class ChmBrowser final : public QTextBrowser {
 public:
  ChmBrowser(const ChmArchive& archive, QWidget* parent) : QTextBrowser(parent), archive_(archive) {
    setOpenLinks(true);
    // Links of another scheme are not handed to the desktop's browser.
    setOpenExternalLinks(false);
  }

 protected:
  // Replaces the base lookup altogether, so a page can pull in nothing from the file system. A
  // relative name is resolved against the page shown: "pic.png" on chm:/a/page.htm is read as
  // "/a/pic.png".
  QVariant loadResource(int type, const QUrl& name) override {
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (url.scheme() != QLatin1String(SCHEME)) return {};
    const std::optional<QByteArray> bytes = archive_.Read(url.path());
    if (!bytes) return {};
    // Pages and stylesheets are handed over as text decoded from UTF-8; pictures stay raw bytes
    // for Qt to decode.
    if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
      return QString::fromUtf8(*bytes);
    }
    return *bytes;
  }

  // Link clicks arrive here as well as setSource calls. Testing the target first leaves the
  // present page standing when the archive lacks it, where the base class would go on to an empty
  // one.
  void doSetSource(const QUrl& url, QTextDocument::ResourceType type) override {
    const QUrl resolved = url.isRelative() ? source().resolved(url) : url;
    if (resolved.scheme() != QLatin1String(SCHEME) || !archive_.Read(resolved.path())) return;
    QTextBrowser::doSetSource(resolved, type);
  }

 private:
  const ChmArchive& archive_;
};

}  // namespace

ChmArchive::~ChmArchive() {
  if (file_ != nullptr) chm_close(file_);
}

bool ChmArchive::Open(const QString& path) {
  // The old archive is closed first, so after a failed open none is open, not the earlier one.
  if (file_ != nullptr) chm_close(file_);
  file_ = chm_open(QFile::encodeName(path).constData());
  return file_ != nullptr;
}

std::optional<QByteArray> ChmArchive::Read(const QString& path) const {
  if (file_ == nullptr || path.isEmpty()) return std::nullopt;
  chmUnitInfo unit{};
  const QByteArray objectPath = path.toUtf8();
  // Counted in UTF-8 bytes, not characters, since that is what chmlib compares.
  if (objectPath.size() > CHM_MAX_PATHLEN) return std::nullopt;
  if (chm_resolve_object(file_, objectPath.constData(), &unit) != CHM_RESOLVE_SUCCESS) return std::nullopt;
  // Folders are objects of length 0 whose path ends in "/"; they hold nothing to show.
  const std::size_t pathLength = strnlen(unit.path, sizeof unit.path);
  // The length comes from the archive, so it is bounded before the buffer is allocated: exactly
  // 16777216 bytes still pass, one more is refused.
  if (pathLength == 0 || unit.path[pathLength - 1] == '/' || unit.length > MAX_OBJECT_BYTES) return std::nullopt;
  QByteArray bytes(static_cast<qsizetype>(unit.length), Qt::Uninitialized);
  const LONGINT64 got = chm_retrieve_object(file_, &unit, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                            static_cast<LONGINT64>(unit.length));
  // The buffer starts uninitialised, so a short read is treated as a missing object rather than
  // returned with undefined bytes at its end.
  if (got != static_cast<LONGINT64>(unit.length)) return std::nullopt;
  return bytes;
}

QString ChmArchive::DefaultTopic() const {
  const std::optional<QByteArray> system = Read(QStringLiteral("/#SYSTEM"));
  if (!system) return {};
  qsizetype offset = SYSTEM_HEADER_BYTES;
  // Both tests keep the reads inside the data: first the 4-byte record header must fit, then the
  // length it announces. With code 2 at offset 4 and length 11, the value "/index.htm" and its
  // zero byte fill offsets 8 to 18. A record of length 0 still moves the offset by 4, so the walk
  // ends.
  while (offset + SYSTEM_RECORD_HEADER_BYTES <= system->size()) {
    const std::uint16_t code = ReadU16(*system, offset);
    const std::uint16_t length = ReadU16(*system, offset + 2);
    offset += SYSTEM_RECORD_HEADER_BYTES;
    if (offset + length > system->size()) break;
    if (code == SYSTEM_DEFAULT_TOPIC) {
      const QByteArray value = system->mid(offset, length);
      // The text stops at its first zero byte; without one the whole record counts.
      const qsizetype end = value.indexOf('\0');
      return HelpTopicPath(QString::fromUtf8(end < 0 ? value : value.left(end)));
    }
    offset += length;
  }
  return {};
}

QString HelpTopicPath(const QString& topic) {
  QString path = topic;
  // The last "::" counts, and what stands before it is dropped: in "Help.chm::savedata.htm" it is
  // found at 8, the text from 10 on is kept, and the "/" is added below.
  const qsizetype separator = path.lastIndexOf(QLatin1String("::"));
  if (separator >= 0) path = path.mid(separator + 2);
  path = path.trimmed();
  if (path.isEmpty()) return {};
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  return path;
}

// `archive` must not be null: the browser is bound to *archive_ here, after the member has taken
// it over.
HelpViewer::HelpViewer(std::unique_ptr<ChmArchive> archive, const QString& helpFile, QWidget* parent)
    : QWidget(parent, Qt::Window), archive_(std::move(archive)), helpFile_(helpFile) {
  setWindowTitle(QStringLiteral("Velquor Undelete Help"));
  // Closing the window deletes the viewer, so a pointer kept elsewhere dangles from then on.
  setAttribute(Qt::WA_DeleteOnClose);
  RememberWindowSize(*this, QStringLiteral("help"), QSize(720, 560));

  auto* browser = new ChmBrowser(*archive_, this);
  browser_ = browser;
  auto* back = new QPushButton(QStringLiteral("&Back"), this);
  auto* forward = new QPushButton(QStringLiteral("&Forward"), this);
  auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
  // The history starts empty; the browser's availability signals switch these two buttons from
  // here on.
  back->setEnabled(false);
  forward->setEnabled(false);
  connect(back, &QPushButton::clicked, browser, &QTextBrowser::backward);
  connect(forward, &QPushButton::clicked, browser, &QTextBrowser::forward);
  connect(browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  connect(browser, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
  // An empty topic stands for the archive's default one; if it names none, Read refuses the empty
  // path and the page stays.
  connect(contents, &QPushButton::clicked, this, [this] { ShowTopic(TopicPath(QString())); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addWidget(contents);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser);
}

HelpViewer::~HelpViewer() = default;

bool HelpViewer::ShowTopic(const QString& path) {
  if (!archive_->Read(path)) return false;
  browser_->setSource(TopicUrl(path), QTextDocument::HtmlResource);
  return true;
}

QString HelpViewer::TopicPath(const QString& topic) const {
  return topic.isEmpty() ? archive_->DefaultTopic() : HelpTopicPath(topic);
}

QString HelpViewer::CurrentTopic() const { return browser_->source().path(); }

}  // namespace vqu
