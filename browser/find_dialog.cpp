/*
 * Gathers the conditions of one search in a modal form and hands them to the caller's FindSession.
 * Slots of the check boxes and lists mirror the user's choices into members, while the text, dates
 * and percentage are read from their controls at confirmation. Both search buttons end in
 * OnSearchNow, which checks the size first, then writes the criteria, cancels the session's
 * running state and accepts. Until that point the session stays untouched, so Cancel leaves the
 * previous criteria as they were. The caller reads ListAllWanted afterwards to learn which button
 * confirmed.
 */
#include "browser/find_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <algorithm>

#include "engine/dos_date.h"
#include "engine/find_rules.h"
#include "platform/ports.h"
#include "shell/ui_helpers.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

constexpr const char* HELP_TOPIC = "::/undeletefind.htm";
constexpr const char* TEXT_OPTIONS_SHOW = "Options>>";
constexpr const char* TEXT_OPTIONS_HIDE = "<<Options";
// These three labels are also the keys OnDateKind compares with, so the list entries and the
// comparison must keep using the same constants.
constexpr const char* TEXT_DATE_ACCESSED = "Last Accessed Date";
constexpr const char* TEXT_DATE_CREATED = "Creation Date";
constexpr const char* TEXT_DATE_MODIFIED = "Modified Date";

// The pickers hold only days a DOS date can name.
const QDate FIRST_DOS_DAY(1980, 1, 1);
// A DOS date stores the year as seven bits counted from 1980, so the last year is 1980 + 127 =
// 2107.
const QDate LAST_DOS_DAY(2107, 12, 31);

// QChar and char16_t are both one UTF-16 unit, so the units are taken over without conversion. The
// length is passed explicitly because a string_view need not end in a zero.
QString FromU16(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// Relies on the picker's range: a year outside 1980 to 2107 has no DOS form.
std::uint16_t DosDateOf(const QDateEdit& picker) {
  const QDate day = picker.date();
  return MakeDosDate(day.year(), static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// Returns the widget with its own type, so creation, naming and assignment fit in one expression.
// The object name lets findChild locate the control.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// Today is clamped into the DOS range, so a clock set to 1975 starts the picker at 1 January 1980.
// The picker starts disabled to match the unticked date box; OnDateFilter enables it.
QDateEdit* MakeDatePicker(QWidget* parent, const char* name) {
  auto* picker = Named(new QDateEdit(parent), name);
  picker->setCalendarPopup(true);
  picker->setDateRange(FIRST_DOS_DAY, LAST_DOS_DAY);
  picker->setDate(std::clamp(QDate::currentDate(), FIRST_DOS_DAY, LAST_DOS_DAY));
  picker->setEnabled(false);
  return picker;
}

}  // namespace

// m_sizeKind is preset to the first entry of the size list, because that entry is selected before
// the signals are connected and OnSizeKind does not run for it. BuildControls must come before
// ShowOptions, which uses the options button and area.
CFindDialog::CFindDialog(FindSession& search, QWidget* parent)
    : QDialog(parent), m_sizeKind(FromU16(FIND_SIZE_AT_MOST)), m_search(search) {
  setWindowTitle(QStringLiteral("Find "));
  BuildControls();
  ShowOptions(false);
  m_pattern->setFocus();
}

void CFindDialog::BuildControls() {
  auto* findWhat = Named(new QLabel(QStringLiteral("&Find what"), this), "findWhatLabel");
  findWhat->setGeometry(10, 14, 70, 20);
  m_pattern = Named(new QLineEdit(this), "findWhat");
  m_pattern->setGeometry(80, 12, 180, 22);
  findWhat->setBuddy(m_pattern);
  Named(new QLabel(QStringLiteral("e.g. filename*.* or *.ext"), this), "findHint")->setGeometry(80, 38, 180, 18);
  m_listAll = Named(new QPushButton(QStringLiteral("&List All Matches"), this), "listAll");
  m_listAll->setGeometry(80, 70, 180, 24);
  // Without this, a focused button would take over Enter; with it, Enter stays with the default
  // button, Search Now.
  m_listAll->setAutoDefault(false);
  m_listAll->setEnabled(false);

  m_searchNow = Named(new QPushButton(QStringLiteral("&Search Now"), this), "searchNow");
  m_searchNow->setGeometry(272, 10, 90, 24);
  m_searchNow->setDefault(true);
  m_searchNow->setEnabled(false);
  m_cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "cancel");
  m_cancel->setGeometry(272, 40, 90, 24);
  m_cancel->setAutoDefault(false);
  m_options = Named(new QPushButton(QString::fromLatin1(TEXT_OPTIONS_SHOW), this), "options");
  m_options->setGeometry(272, 70, 90, 24);
  m_options->setAutoDefault(false);
  m_help = Named(new QPushButton(QStringLiteral("Help"), this), "help");
  m_help->setGeometry(272, 100, 90, 24);
  m_help->setAutoDefault(false);

  // The filters lie below the collapsed height, so hiding the options hides them.
  m_optionsArea = Named(new QWidget(this), "optionsArea");
  // The area starts exactly where the collapsed dialog ends, at y = 150, and fills the other 150
  // pixels of the expanded height. Positions of the controls inside it count from its own top.
  m_optionsArea->setGeometry(0, HEIGHT_COLLAPSED, WIDTH, HEIGHT_EXPANDED - HEIGHT_COLLAPSED);
  m_matchCaseBox = Named(new QCheckBox(QStringLiteral("&Match case"), m_optionsArea), "matchCase");
  m_matchCaseBox->setGeometry(10, 6, 130, 22);

  m_sizeBox = Named(new QCheckBox(QStringLiteral("&Size"), m_optionsArea), "sizeFilter");
  m_sizeBox->setGeometry(10, 40, 70, 22);
  m_sizeKindList = Named(new QComboBox(m_optionsArea), "sizeKind");
  m_sizeKindList->addItems({FromU16(FIND_SIZE_AT_MOST), FromU16(FIND_SIZE_AT_LEAST)});
  m_sizeKindList->setCurrentIndex(0);
  m_sizeKindList->setGeometry(85, 40, 100, 24);
  m_sizeKindList->setEnabled(false);
  m_sizeEdit = Named(new QLineEdit(QStringLiteral("1024"), m_optionsArea), "sizeKb");
  // Keeps out signs, letters and decimal points, but lets an empty field and any number of digits
  // through. OnSearchNow therefore still has to check for both an empty entry and the range.
  m_sizeEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_sizeEdit));
  m_sizeEdit->setGeometry(195, 40, 80, 24);
  m_sizeEdit->setEnabled(false);
  Named(new QLabel(QStringLiteral("KB"), m_optionsArea), "sizeKbLabel")->setGeometry(282, 42, 30, 20);

  m_dateBox = Named(new QCheckBox(QStringLiteral("&Date"), m_optionsArea), "dateFilter");
  m_dateBox->setGeometry(10, 76, 70, 22);
  m_dateKindList = Named(new QComboBox(m_optionsArea), "dateKind");
  m_dateKindList->addItems({QString::fromLatin1(TEXT_DATE_ACCESSED), QString::fromLatin1(TEXT_DATE_CREATED),
                            QString::fromLatin1(TEXT_DATE_MODIFIED)});
  m_dateKindList->setCurrentIndex(0);
  m_dateKindList->setGeometry(85, 76, 190, 24);
  m_dateKindList->setEnabled(false);
  Named(new QLabel(QStringLiteral("from"), m_optionsArea), "dateFromLabel")->setGeometry(30, 114, 40, 20);
  m_dateFrom = MakeDatePicker(m_optionsArea, "dateFrom");
  m_dateFrom->setGeometry(70, 112, 120, 24);
  Named(new QLabel(QStringLiteral("to"), m_optionsArea), "dateToLabel")->setGeometry(200, 114, 25, 20);
  m_dateTo = MakeDatePicker(m_optionsArea, "dateTo");
  m_dateTo->setGeometry(225, 112, 120, 24);

  // Beside "Match case": only deleted files at least this much recoverable.
  m_recoverableBox = Named(new QCheckBox(QStringLiteral("&Recoverable at least"), m_optionsArea), "recoverableFilter");
  m_recoverableBox->setGeometry(150, 6, 145, 22);
  m_recoverableEdit = Named(new QSpinBox(m_optionsArea), "recoverablePercent");
  m_recoverableEdit->setRange(0, 100);
  m_recoverableEdit->setValue(100);
  m_recoverableEdit->setSuffix(QStringLiteral(" %"));
  m_recoverableEdit->setGeometry(295, 4, 67, 24);
  m_recoverableEdit->setEnabled(false);

  // Connected after the starting values are set, so building the controls triggers none of these
  // slots and the members keep their initial values.
  connect(m_pattern, &QLineEdit::textChanged, this, [this] { OnPatternChanged(); });
  connect(m_options, &QPushButton::clicked, this, [this] { OnOptions(); });
  connect(m_matchCaseBox, &QCheckBox::toggled, this, [this](bool on) { OnMatchCase(on); });
  connect(m_sizeBox, &QCheckBox::toggled, this, [this](bool on) { OnSizeFilter(on); });
  connect(m_sizeKindList, &QComboBox::currentIndexChanged, this, [this](int index) { OnSizeKind(index); });
  connect(m_dateBox, &QCheckBox::toggled, this, [this](bool on) { OnDateFilter(on); });
  connect(m_dateKindList, &QComboBox::currentIndexChanged, this, [this](int index) { OnDateKind(index); });
  connect(m_recoverableBox, &QCheckBox::toggled, this, [this](bool on) { OnRecoverableFilter(on); });
  connect(m_searchNow, &QPushButton::clicked, this, [this] { OnSearchNow(); });
  // The flag is set before OnSearchNow because a successful search closes the dialog there; a
  // rejected size clears it again.
  connect(m_listAll, &QPushButton::clicked, this, [this] {
    m_listAllWanted = true;
    OnSearchNow();
  });
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_help, &QPushButton::clicked, this, [this] { OnHelp(); });
  OnHelpKey(*this, [this] { OnHelp(); });
}

// Hiding the area, rather than just cutting it off by the height, also keeps its controls out of
// the Tab order. Their values survive: a filter ticked before collapsing still applies to the
// search.
void CFindDialog::ShowOptions(bool expanded) {
  m_optionsExpanded = expanded ? 1 : 0;
  m_optionsArea->setVisible(expanded);
  m_options->setText(QString::fromLatin1(expanded ? TEXT_OPTIONS_HIDE : TEXT_OPTIONS_SHOW));
  setFixedSize(WIDTH, expanded ? HEIGHT_EXPANDED : HEIGHT_COLLAPSED);
}

// An empty pattern disables both search buttons, so Enter does nothing either. A pattern of blanks
// counts as text.
void CFindDialog::OnPatternChanged() {
  m_searchNow->setEnabled(!m_pattern->text().isEmpty());
  m_listAll->setEnabled(m_searchNow->isEnabled());
}

void CFindDialog::OnOptions() { ShowOptions(m_optionsExpanded == 0); }

void CFindDialog::OnMatchCase(bool checked) { m_matchCase = checked ? 1 : 0; }

void CFindDialog::OnSizeFilter(bool checked) {
  m_sizeOn = checked ? 1 : 0;
  m_sizeKindList->setEnabled(checked);
  m_sizeEdit->setEnabled(checked);
}

// A combo box reports index -1 when nothing is selected; the last kind is then kept.
void CFindDialog::OnSizeKind(int index) {
  if (index >= 0) m_sizeKind = m_sizeKindList->itemText(index);
}

void CFindDialog::OnDateFilter(bool checked) {
  m_dateOn = checked ? 1 : 0;
  m_dateKindList->setEnabled(checked);
  m_dateFrom->setEnabled(checked);
  m_dateTo->setEnabled(checked);
}

// Chooses by label instead of position, so reordering the list entries cannot change their
// meaning. For index -1 the text is empty, no branch matches and the kind stays.
void CFindDialog::OnDateKind(int index) {
  if (m_dateKindList->itemText(index) == QLatin1String(TEXT_DATE_CREATED)) {
    m_dateKind = FIND_DATE_CREATION;
  } else if (m_dateKindList->itemText(index) == QLatin1String(TEXT_DATE_ACCESSED)) {
    m_dateKind = FIND_DATE_ACCESS;
  } else if (m_dateKindList->itemText(index) == QLatin1String(TEXT_DATE_MODIFIED)) {
    m_dateKind = FIND_DATE_MODIFIED;
  }
}

// No member mirrors this box; OnSearchNow reads its state directly.
void CFindDialog::OnRecoverableFilter(bool checked) { m_recoverableEdit->setEnabled(checked); }

void CFindDialog::OnSearchNow() {
  if (m_sizeOn != 0) {
    // Parsed into a copy, so m_sizeKb changes only after the entry is accepted.
    std::uint64_t kb = m_sizeKb;
    const FindSizeEntry entry = ReadFindSizeKb(ToU16(m_sizeEdit->text()), kb);
    if (entry != FindSizeEntry::Ok) {
      // The dialog stays open after the message. Were the flag left set, a later Search Now would
      // be taken for List All Matches.
      m_listAllWanted = false;
      ShowErrorBox(BoxOwner::MainWindow, entry == FindSizeEntry::Empty ? TEXT_FIND_SIZE_EMPTY : TEXT_FIND_SIZE_RANGE);
      m_sizeEdit->setFocus();
      return;
    }
    m_sizeKb = kb;
  }
  // Every field below is written even when its filter is off, so none of them keeps a value from
  // the previous search.
  FindCriteria& criteria = m_search.criteria;
  criteria.pattern = ToU16(m_pattern->text());
  criteria.matchCase = m_matchCase;
  criteria.sizeOn = m_sizeOn;
  criteria.sizeKind = ToU16(m_sizeKind);
  // The field is in KB, the criteria in bytes: the preset 1024 becomes 1,048,576. With the size
  // filter off, m_sizeKb is still its initial 1, giving 1024.
  criteria.sizeLimit = m_sizeKb * 1024;
  criteria.dateOn = m_dateOn;
  criteria.dateKind = m_dateKind;
  criteria.dateFrom = DosDateOf(*m_dateFrom);
  criteria.dateTo = DosDateOf(*m_dateTo);
  // An absent value means the filter is off, which differs from a ticked box set to 0 %.
  criteria.minRecoverable = m_recoverableBox->isChecked()
                                ? std::optional<unsigned>(static_cast<unsigned>(m_recoverableEdit->value()))
                                : std::nullopt;
  m_search.Cancel();
  accept();
}

void CFindDialog::OnHelp() { OpenHelp(this, QString::fromLatin1(HELP_TOPIC)); }

}  // namespace vqu
