#pragma once
// The list of excluded file types, shown by "View List" on either saving options page. It only shows
// the list; nothing in it changes the list.

#include <QDialog>

class QListWidget;

namespace vqu {

class CAvailableListDlg : public QDialog {
  Q_OBJECT

 public:
  CAvailableListDlg();

  QListWidget& List() { return *m_list; }

 private:
  QListWidget* m_list = nullptr;
};

}  // namespace vqu
