#pragma once
// The find dialog: collects a name pattern and the optional size and date filters, and on "Search Now"
// stores them as the criteria of engine/find_rules.h. It starts from the defaults every time; it does
// not remember the previous search.

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSpinBox;
class QPushButton;

namespace vqu {

class FindSession;

class CFindDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 372;
  static constexpr int HEIGHT_COLLAPSED = 150;
  static constexpr int HEIGHT_EXPANDED = 300;

  // Confirmed, the dialog stores its criteria into `search` and ends its highlight.
  explicit CFindDialog(FindSession& search, QWidget* parent = nullptr);

  bool OptionsExpanded() const { return m_optionsExpanded != 0; }
  // Confirmed with "List All Matches" rather than "Search Now": the caller lists every match at once.
  bool ListAllWanted() const { return m_listAllWanted; }

 private:
  void BuildControls();
  void OnPatternChanged();
  void OnOptions();
  void OnMatchCase(bool checked);
  void OnSizeFilter(bool checked);
  void OnSizeKind(int index);
  void OnDateFilter(bool checked);
  void OnDateKind(int index);
  void OnRecoverableFilter(bool checked);
  void OnSearchNow();
  void OnHelp();
  void ShowOptions(bool expanded);

  // The dialog's own state, from which the criteria are stored when confirmed.
  int m_matchCase = 0;
  int m_sizeOn = 0;
  QString m_sizeKind;
  int m_dateOn = 0;
  int m_dateKind = 0;
  int m_optionsExpanded = 0;
  std::uint64_t m_sizeKb = 1;
  bool m_listAllWanted = false;

  QLineEdit* m_pattern = nullptr;
  QPushButton* m_searchNow = nullptr;
  QPushButton* m_listAll = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_options = nullptr;
  QPushButton* m_help = nullptr;
  QWidget* m_optionsArea = nullptr;
  QCheckBox* m_matchCaseBox = nullptr;
  QCheckBox* m_sizeBox = nullptr;
  QComboBox* m_sizeKindList = nullptr;
  QLineEdit* m_sizeEdit = nullptr;
  QCheckBox* m_dateBox = nullptr;
  QComboBox* m_dateKindList = nullptr;
  QDateEdit* m_dateFrom = nullptr;
  QDateEdit* m_dateTo = nullptr;
  QCheckBox* m_recoverableBox = nullptr;
  QSpinBox* m_recoverableEdit = nullptr;
  FindSession& m_search;
};

}  // namespace vqu
