/*
 * Runs the lost volume search on a worker thread and turns its messages into a progress bar and a
 * percentage. The first show sends a start message whose handler creates the thread; the search
 * then reports through m_window, and its messages come back to OnMessage on the dialog's thread.
 * Stop only clears the shared run flag, so the dialog stays up until a finish message ends it. The
 * destructor joins the thread, so the worker can use the dialog's members for as long as it runs.
 */
#include "shell/searching_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <new>

#include "engine/lost_search.h"
#include "engine/run_flag.h"
#include "platform/ports.h"
#include "shell/job_state.h"
#include "shell/messages.h"
#include "shell/progress_texts.h"
#include "shell/window_memory.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

constexpr int PERCENT_MAX = 100;
constexpr int DIALOG_WIDTH = 400;
constexpr int DIALOG_HEIGHT = 170;

}  // namespace

CSearchingLogicalDrives::CSearchingLogicalDrives(std::uint8_t driveKind, QWidget* parent)
    : QDialog(parent),
      m_driveKind(driveKind),
      m_window(this, [this](std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
        return OnMessage(message, wParam, lParam);
      }) {
  m_searchingLabel = new QLabel(this);
  m_searchingLabel->setObjectName(QStringLiteral("searching"));
  m_completedLabel = new QLabel(this);
  m_completedLabel->setObjectName(QStringLiteral("completedLabel"));
  QFont bold = m_completedLabel->font();
  bold.setBold(true);
  m_completedLabel->setFont(bold);
  m_percentage = new QLabel(this);
  m_percentage->setObjectName(QStringLiteral("percentage"));
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setRange(0, PERCENT_MAX);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_stop = new QPushButton(this);
  m_stop->setObjectName(QStringLiteral("stop"));
  // As the default button, Stop is also what Enter presses.
  m_stop->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_searchingLabel);
  auto* completedRow = new QHBoxLayout;
  completedRow->addWidget(m_completedLabel);
  completedRow->addWidget(m_percentage);
  completedRow->addStretch(1);
  layout->addLayout(completedRow);
  layout->addWidget(m_progress);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_stop);
  layout->addLayout(buttons);

  connect(m_stop, &QPushButton::clicked, this, [] { g_session.job.runFlag = 0; });

  setWindowIcon(ApplicationIcon());
  resize(FitToScreen(*this, QSize(DIALOG_WIDTH, DIALOG_HEIGHT)));
}

CSearchingLogicalDrives::~CSearchingLogicalDrives() {
  // Not joinable means the search was never started, so there is no thread to wait for.
  if (!m_worker.joinable()) return;
  // The search has ended its messages once the dialog ends; a dialog torn down earlier stops it and
  // keeps handling its messages until it has gone.
  if (!m_workerEnded) {
    // A plain join could hang here: a worker inside Send waits for this thread to run its handler,
    // and a blocked thread runs none.
    g_session.job.runFlag = 0;
    while (!m_workerEnded) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  m_worker.join();
}

// The finish message still ends the dialog, because done() does not go through reject().
void CSearchingLogicalDrives::reject() {}

void CSearchingLogicalDrives::closeEvent(QCloseEvent* event) { event->ignore(); }

void CSearchingLogicalDrives::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be hidden and shown again. A second start would assign to a thread that is still
  // joinable, which terminates the program.
  if (m_initialised) return;
  m_initialised = true;
  m_stop->setText(QStringLiteral("&Stop"));
  m_searchingLabel->setText(QStringLiteral("Searching for lost partitions"));
  m_completedLabel->setText(QStringLiteral("Process completed"));
  setWindowTitle(QStringLiteral("Lost partitions search"));
  m_window.Send(UWM_START_SEARCH, 0, 0);
}

std::intptr_t CSearchingLogicalDrives::OnMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  switch (message) {
    case UWM_START_SEARCH:
      StartWorker();
      break;
    case UWM_SEARCH_PROGRESS:
      OnProgress(wParam, lParam);
      break;
    case UWM_SEARCH_FINISHED:
      // The result is Accepted after Stop as well, so the caller cannot tell the two endings apart
      // by it.
      g_session.job.runFlag = 0;
      done(QDialog::Accepted);
      break;
    default:
      // An unknown message leaves before the signal, so messageHandled means that one of the cases
      // above ran.
      return 0;
  }
  emit messageHandled(message, wParam, lParam);
  return 0;
}

void CSearchingLogicalDrives::StartWorker() {
  // Both flags are set before the thread exists; set afterwards, they could overwrite the values a
  // quick worker leaves at its end.
  g_session.job.runFlag = 1;
  m_workerEnded = false;
  m_worker = std::thread([this] {
    try {
      SearchLostVolumes(g_session, &m_window, m_driveKind);
    } catch (const std::bad_alloc&) {
      ShowOutOfMemoryBox();
      m_window.Post(UWM_SEARCH_FINISHED, 0, 0);
    } catch (...) {
      // The search ends its own failures; should anything still escape, the dialog ends all the same.
      m_window.Post(UWM_SEARCH_FINISHED, 0, 0);
    }
    g_session.job.runFlag = 0;
    // This stays the last statement: once it is true the destructor stops handling messages and
    // joins, so a later Send would never be answered.
    m_workerEnded = true;
  });
}

// Reports within the same percent return early and cause no repaint. The bar is capped at 100
// while the label gets the value as computed: 103 fills the bar and is passed to the text as 103.
void CSearchingLogicalDrives::OnProgress(std::uint64_t done, std::uint64_t total) {
  const std::uint32_t percentage = ProgressPercentage(done, total);
  if (percentage == m_lastPercentage) return;
  m_progress->setValue(static_cast<int>(std::min<std::uint32_t>(percentage, PERCENT_MAX)));
  m_lastPercentage = percentage;
  m_percentage->setText(Qt8(PercentText(percentage)));
}

}  // namespace vqu
