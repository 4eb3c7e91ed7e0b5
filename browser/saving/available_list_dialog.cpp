/*
 * Builds a modal view of the excluded file types: the constructor copies the entries of
 * g_saveSettings.excluded into a list widget, and Close ends the dialog with accept().
 */
#include "browser/saving/available_list_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "output/excluded_types.h"
#include "shell/job_state.h"

namespace vqu {

CAvailableListDlg::CAvailableListDlg() {
  setWindowTitle(QStringLiteral("Excluded File Types"));
  auto* caption = new QLabel(QStringLiteral("&File types to exclude:"), this);
  m_list = new QListWidget(this);
  caption->setBuddy(m_list);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(m_list);
  layout->addWidget(close, 0, Qt::AlignRight);

  m_list->setSortingEnabled(true);
  // A snapshot taken at construction. Sorting is already on, so each item goes straight to its
  // sorted place.
  for (const std::u16string& entry : g_saveSettings.excluded.list) m_list->addItem(QString::fromStdU16String(entry));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vqu
