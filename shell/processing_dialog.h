#pragma once
// The processing dialog: runs one long job (a scan, a save or a burn) on a worker thread, shows its
// progress and elapsed time, offers Pause/Resume, Stop and Help, and when the job is over hands over to
// the result browser.
//
// To run a job: fill the job settings (shell/job_state.h), construct the dialog without parent, set
// the job kind (and the scan kind for a scan), end your own dialog and exec() this one. exec()
// returns when the result browser started from here has closed. RunProcessingDialog (shell/wizard.h)
// does exactly that.

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/node.h"
#include "shell/job_state.h"
#include "shell/qt_ports.h"

class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace vqu {

inline constexpr std::string_view TEXT_SCANNING_COMPLETED = "Scanning completed";
inline constexpr std::string_view TEXT_SAVING_COMPLETED = "Saving operation completed successfully";
inline constexpr std::string_view TEXT_SAVING_COMPRESSED_COMPLETED =
    "Saving operation completed successfully.\nYou need unzip tool to decompress recovered archive(s).";
// A save that did not write every item whole says so instead, with the tallies; the items go into the
// box's copyable list.
inline constexpr std::string_view TEXT_SAVING_COMPLETED_WITH_PROBLEMS =
    "Saving operation completed, but not every item was saved whole.";
inline constexpr std::string_view TEXT_BURN_COMPLETED_WITH_PROBLEMS =
    "Burning operation completed, but not every item was recorded whole.";

class CVelquorDFRProcessingDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CVelquorDFRProcessingDialog(QWidget* parent = nullptr);
  ~CVelquorDFRProcessingDialog() override;

  void SetJobKind(std::uint8_t jobKind) { m_jobKind = jobKind; }
  void SetScanKind(int scanKind) { m_scanKind = scanKind; }
  std::uint8_t JobKind() const { return m_jobKind; }

  // The dialog as the jobs see it.
  JobWindow& Window() { return m_window; }

  // The Escape key and the close box do nothing: a running job cannot be dismissed.
  void reject() override;

 signals:
  // Emitted on the user-interface thread after a job message was handled.
  void messageHandled(quint32 message, quint64 wParam, quint64 lParam);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::intptr_t OnMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);
  void Initialise();
  void SetJobTexts();
  void StartWorker(void (CVelquorDFRProcessingDialog::*body)());
  void OnProgress(std::uint64_t done, std::uint64_t total);
  void ShowPercentage(std::uint32_t percentage);
  // A save counts its progress in bytes: from the first to the last of its writes, the bar, the current
  // file's name, the speed and the time left follow the bytes written, not the items.
  void BeginByteProgress(std::uint64_t totalBytes);
  void EndByteProgress();
  void RefreshByteProgress();
  // Seconds the job has run, pauses left out.
  double ActiveSeconds() const;
  void OnShowSaveTarget(std::uint32_t lParam);
  void OnJobFinished();
  void OnTimer();
  void OnPauseResume();
  // Pause/Resume's text, the "Paused" status line and the time spent paused.
  void SetPaused(bool paused);
  void OnStop();
  void StartAnimation();
  void FreezeAnimation();

  // Worker bodies (on the worker thread).
  void ScanWorker();
  void SaveWorker();
  void BurnWorker();
  // Before a save or burn: the excluded types lose their marks. Returns the files left out.
  std::vector<const NODE*> ApplyExclusions();
  // The save part of a save or a burn, its progress counted in bytes; returns what RunSaveJob returned.
  int SaveMarkedItems(int target);
  // Sets the status line and repaints (from the worker).
  void SetStatusLine(std::string_view text);
  // A completed job: status text, frozen animation, timer stopped, 100%, then the message.
  void ReportCompletion(std::string_view status, std::string_view message);
  // The end of a save: the completion message when every item was written whole, else the tallies of
  // the partial, skipped and failed items and their list.
  void ReportSaveCompletion();

  std::uint8_t m_jobKind = JOB_NONE;
  int m_scanKind = SCAN_LOGICAL_DRIVE;
  std::uint32_t m_lastPercentage = 0;
  QString m_stopQuestion;
  bool m_initialised = false;
  // Set while the destructor winds down a job that is still running.
  bool m_closing = false;
  // The stop question is on screen; a job end that arrives meanwhile waits for its answer.
  bool m_asking = false;
  bool m_finishPending = false;

  QtJobWindow m_window;
  std::thread m_worker;
  std::atomic<bool> m_workerEnded{false};
  QTimer m_timer;
  std::chrono::steady_clock::time_point m_startTime;

  QTimer m_byteTimer;
  bool m_countingBytes = false;
  std::uint64_t m_bytesTotal = 0;
  std::chrono::steady_clock::time_point m_byteStart;
  std::chrono::steady_clock::duration m_pausedFor{};
  std::chrono::steady_clock::time_point m_pausedAt;
  bool m_paused = false;
  // The status line as it was before "Paused" replaced it.
  QString m_statusBeforePause;

  QLabel* m_headline;
  QLabel* m_details;
  QLabel* m_animation;
  QMovie* m_movie = nullptr;
  QLabel* m_statusLabel;
  QLabel* m_status;
  QLabel* m_percentage;
  QProgressBar* m_progress;
  QLabel* m_current;
  QLabel* m_speed;
  QLabel* m_explanation;
  QLabel* m_elapsedLabel;
  QLabel* m_elapsed;
  QPushButton* m_pause;
  QPushButton* m_stop;
  QToolButton* m_help;
};

}  // namespace vqu
