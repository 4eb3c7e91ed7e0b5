/*
 * Edits the excluded file types in g_saveSettings directly, so each change takes effect at once
 * and does not wait for the sheet's OK. The ignore box switches the other controls on and off;
 * typed text is checked as it is edited, again when the focus leaves the edit, and finally by
 * AddExcludedType when it is added. An event filter on the edit supplies the focus check.
 */
#include "browser/saving/excluded_types_box.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "browser/saving/available_list_dialog.h"
#include "output/excluded_types.h"
#include "platform/ports.h"
#include "shell/job_state.h"

namespace vqu {

namespace {

void ShowBox(std::string_view text, BoxIcon icon) {
  Boxes().Show(BoxOwner::MainWindow, text, "Error", icon, BoxButtons::Ok);
}

}  // namespace

ExcludedTypesBox::ExcludedTypesBox(bool allowSpace, bool focusEditOnTick, QWidget* parent)
    : QWidget(parent), m_allowSpace(allowSpace), m_focusEditOnTick(focusEditOnTick) {
  m_ignore = new QCheckBox(QStringLiteral("&Ignore these file types before saving"), this);
  m_edit = new QLineEdit(this);
  auto* hint = new QLabel(QStringLiteral("Enter extension e.g. doc"), this);
  m_add = new QPushButton(QStringLiteral("&Add to list"), this);
  m_view = new QPushButton(QStringLiteral("&View List"), this);
  m_clear = new QPushButton(QStringLiteral("&Clear List"), this);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_ignore, 0, 0, 1, 3);
  layout->addWidget(m_edit, 1, 0, 1, 2);
  layout->addWidget(hint, 1, 2);
  layout->addWidget(m_add, 2, 0);
  layout->addWidget(m_view, 2, 1);
  layout->addWidget(m_clear, 2, 2);

  // The choice outlives a sheet: a sheet opened again shows the box as the run's setting stands.
  m_ignore->setChecked(g_saveSettings.excluded.active != 0);
  // setChecked() emits no clicked(), so OnIgnoreClicked does not run and the controls must be
  // matched to the setting here.
  EnableEntry(g_saveSettings.excluded.active != 0);

  connect(m_ignore, &QCheckBox::clicked, this, &ExcludedTypesBox::OnIgnoreClicked);
  // textEdited comes from the user's typing and not from setText(), so text set by code raises no
  // message box.
  connect(m_edit, &QLineEdit::textEdited, this, &ExcludedTypesBox::OnTextEdited);
  connect(m_add, &QPushButton::clicked, this, &ExcludedTypesBox::OnAdd);
  connect(m_view, &QPushButton::clicked, this, &ExcludedTypesBox::OnView);
  connect(m_clear, &QPushButton::clicked, this, [] { ClearExcludedTypes(g_saveSettings.excluded); });
  m_edit->installEventFilter(this);
}

void ExcludedTypesBox::EnableEntry(bool enabled) {
  m_edit->setEnabled(enabled);
  m_add->setEnabled(enabled);
  m_view->setEnabled(enabled);
  m_clear->setEnabled(enabled);
}

// Unticking does more than switch the exclusion off: it discards the typed text and the list, so
// ticking again starts afresh.
void ExcludedTypesBox::OnIgnoreClicked(bool ticked) {
  EnableEntry(ticked);
  if (ticked) {
    g_saveSettings.excluded.active = 1;
    if (m_focusEditOnTick) m_edit->setFocus();
    return;
  }
  m_edit->clear();
  ClearExcludedTypes(g_saveSettings.excluded);
  g_saveSettings.excluded.active = 0;
}

// Tests the end of the text after each edit. The rule on spaces is not applied here but in OnAdd,
// through m_allowSpace.
void ExcludedTypesBox::OnTextEdited(const QString& text) {
  // The character stays; the selection lets the user type over it.
  if (!EndsWithBadExtensionCharacter(text.toStdU16String())) return;
  ShowBox(TEXT_EXTENSION_BAD_CHARACTER, BoxIcon::Error);
  m_edit->selectAll();
}

bool ExcludedTypesBox::eventFilter(QObject* watched, QEvent* event) {
  // Only a move to another control leaves the box; a window losing activation (a message box) does not.
  if (watched == m_edit && event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Opening a popup, such as the edit's context menu, also takes the focus but does not count as
    // leaving.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
        ExtensionTooLong(m_edit->text().toStdU16String())) {
      // After the edit has handled its focus loss (which clears a selection), so the text stays selected.
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Runs from the event loop with this widget as context, so Qt drops the call if the
            // widget is destroyed first.
            ShowBox(TEXT_EXTENSION_TOO_LONG, BoxIcon::Warning);
            m_edit->selectAll();
          },
          Qt::QueuedConnection);
    }
  }
  // The event is not consumed: the edit still needs its own focus handling.
  return QWidget::eventFilter(watched, event);
}

void ExcludedTypesBox::OnAdd() {
  if (!AddExcludedType(g_saveSettings.excluded, m_edit->text().toStdU16String(), m_allowSpace)) {
    ShowBox(TEXT_EXTENSION_REFUSED, BoxIcon::Error);
    // Refused text stays in the edit for correction; only an accepted entry clears it.
    return;
  }
  m_edit->clear();
}

void ExcludedTypesBox::OnView() {
  // A new dialog each time, because it reads the list only in its constructor.
  CAvailableListDlg list;
  list.exec();
}

}  // namespace vqu
