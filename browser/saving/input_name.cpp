/*
 * Asks the user what to do with an item whose name cannot be used, and carries the answer back to
 * the thread that asked. QtRenamePrompt::Ask runs the dialog on the application's thread and
 * blocks until it closes. Inside the dialog, OnTextChanged keeps Rename enabled only for a usable
 * text, and the buttons, Escape and the close box all end in Finish, which records the choice
 * before the dialog closes.
 */
#include "browser/saving/input_name.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "browser/controls/x_static.h"
#include "output/excluded_types.h"
#include "output/rename_rules.h"

namespace vqu {

// The name is copied into m_currentName, since Finish needs it later to complete the new one.
CInputName::CInputName(QWidget* owner, std::u16string_view currentName, std::uint32_t reason)
    : QDialog(owner), m_currentName(currentName), m_reason(reason) {
  setWindowTitle(QString::fromUtf8(TEXT_RENAME_CAPTION.data(), static_cast<qsizetype>(TEXT_RENAME_CAPTION.size())));

  // The name comes from a scanned disk: it is shown as it is, never read as markup.
  m_nameLine = new CXStatic(QString::fromStdU16String(m_currentName), this);
  m_nameLine->setTextFormat(Qt::PlainText);
  m_nameLine->SetBold(true);
  const std::string_view reasonText = RenameReasonText(reason);
  m_reasonLine = new QLabel(QString::fromUtf8(reasonText.data(), static_cast<qsizetype>(reasonText.size())), this);
  auto* prompt = new QLabel(QStringLiteral("&New Name"), this);
  m_edit = new QLineEdit(this);
  m_edit->setMaxLength(static_cast<int>(RENAME_NAME_LIMIT));
  prompt->setBuddy(m_edit);

  m_rename = new QPushButton(QStringLiteral("&Rename"), this);
  m_skip = new QPushButton(QStringLiteral("&Skip"), this);
  m_skipAll = new QPushButton(QStringLiteral("&Skip &All"), this);
  m_renameAll = new QPushButton(QStringLiteral("R&ename All"), this);
  m_rename->setDefault(true);
  m_rename->setEnabled(false);
  // Without this a focused Skip button would become the default. Enter therefore means Rename, and
  // does nothing while Rename is disabled.
  for (QPushButton* button : {m_skip, m_skipAll, m_renameAll}) button->setAutoDefault(false);

  auto* layout = new QGridLayout(this);
  layout->addWidget(m_nameLine, 0, 0, 1, 2);
  layout->addWidget(m_reasonLine, 1, 0, 1, 2);
  layout->addWidget(prompt, 2, 0);
  layout->addWidget(m_edit, 2, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {m_rename, m_skip, m_skipAll, m_renameAll}) buttons->addWidget(button);
  layout->addLayout(buttons, 3, 0, 1, 2);

  connect(m_edit, &QLineEdit::textChanged, this, &CInputName::OnTextChanged);
  connect(m_rename, &QPushButton::clicked, this, [this] { Finish(RenameChoice::Rename); });
  connect(m_skip, &QPushButton::clicked, this, [this] { Finish(RenameChoice::Skip); });
  connect(m_skipAll, &QPushButton::clicked, this, [this] { Finish(RenameChoice::SkipAll); });
  connect(m_renameAll, &QPushButton::clicked, this, [this] { Finish(RenameChoice::RenameAll); });
  m_edit->setFocus();
}

void CInputName::OnTextChanged(const QString& text) {
  // Tested first because back() below needs at least one character.
  if (text.isEmpty()) {
    m_rename->setEnabled(false);
    return;
  }
  if (!IsForbiddenNameEnd(text.back().unicode())) {
    m_rename->setEnabled(true);
    return;
  }
  m_rename->setEnabled(false);
  Boxes().Show(BoxOwner::MainWindow, TEXT_EXTENSION_BAD_CHARACTER, "Error", BoxIcon::Error, BoxButtons::Ok);
  m_edit->setFocus();
  // Runs this handler again on the shortened text, which sets the button for it.
  m_edit->setText(text.chopped(1));
  // Text ending in two forbidden characters raises two boxes, one for each cut; since it shrinks
  // each time, this stops at the latest when it is empty. The selection comes last because
  // setText() clears it.
  m_edit->selectAll();
}

void CInputName::Finish(RenameChoice choice) {
  m_choice = choice;
  if (choice == RenameChoice::Rename) m_enteredName = m_edit->text().toStdU16String();
  // The answer's other effects (Skip All, Rename All) are the asking save's: it applies the choice.
  if (choice == RenameChoice::Rename) {
    // Set before accept(), so the completed name is ready when exec() returns. For the other
    // choices the entered and new names stay empty.
    m_newName = CompleteNewName(m_currentName, m_enteredName);
    accept();
    return;
  }
  // The qualified call is essential: a plain reject() would reach the override below, which calls
  // Finish again without end and replaces the choice with Skip.
  QDialog::reject();
}

void CInputName::reject() { Finish(RenameChoice::Skip); }

RenameAnswer QtRenamePrompt::Ask(std::u16string_view currentName, std::uint32_t reason) {
  RenameAnswer answer;
  QCoreApplication* application = QCoreApplication::instance();
  // Without a QApplication no widget can be shown, so the default answer goes back unasked.
  if (qobject_cast<QApplication*>(application) == nullptr) return answer;
  const std::u16string name(currentName);
  // Captures locals by reference, which holds only because both branches below finish the call
  // before Ask returns.
  auto ask = [&] {
    // The active modal widget is looked up in here, on the application's thread, as widgets may
    // not be used from a worker. A null owner is allowed.
    CInputName dialog(QApplication::activeModalWidget(), name, reason);
    dialog.exec();
    // The text as typed is returned, not the completed m_newName.
    answer = {dialog.Choice(), dialog.EnteredName()};
  };
  // A blocking queued call to the thread it is made from would deadlock, so that case calls
  // directly.
  if (QThread::currentThread() == application->thread()) {
    ask();
  } else {
    // The worker waits here until the user answered, as it would for its own modal dialog.
    QMetaObject::invokeMethod(application, ask, Qt::BlockingQueuedConnection);
  }
  return answer;
}

}  // namespace vqu
