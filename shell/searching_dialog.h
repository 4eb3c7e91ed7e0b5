#pragma once
// The search progress dialog: runs the lost-partition search over the open disk on a worker thread and
// shows its progress; it ends (with OK) only when the search has ended.

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <thread>

#include "shell/qt_ports.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vqu {

class CSearchingLogicalDrives : public QDialog {
  Q_OBJECT

 public:
  // `driveKind`: DRIVE_KIND_USB for a disk on a USB interface, DRIVE_KIND_FIXED otherwise.
  explicit CSearchingLogicalDrives(std::uint8_t driveKind, QWidget* parent = nullptr);
  ~CSearchingLogicalDrives() override;

  JobWindow& Window() { return m_window; }

  // Escape and the close box do nothing: the dialog must outlive its search.
  void reject() override;

 signals:
  // Emitted on the user-interface thread after a search message was handled.
  void messageHandled(quint32 message, quint64 wParam, quint64 lParam);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::intptr_t OnMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);
  void OnProgress(std::uint64_t done, std::uint64_t total);
  void StartWorker();

  std::uint8_t m_driveKind;
  std::uint32_t m_lastPercentage = 0;
  bool m_initialised = false;
  QtJobWindow m_window;
  std::thread m_worker;
  std::atomic<bool> m_workerEnded{false};

  QLabel* m_searchingLabel;
  QLabel* m_completedLabel;
  QLabel* m_percentage;
  QProgressBar* m_progress;
  QPushButton* m_stop;
};

}  // namespace vqu
