/*
 * Runs one scan, save or burn on a worker thread, shows how far it is, and opens the result
 * browser when it ends. Initialise sends a start message to the dialog's own message window,
 * OnMessage starts the matching worker, and the worker reports back through m_window, so widgets
 * are touched on the user-interface thread alone. Send and Call wait until that thread has handled
 * them; Post does not. The dialog steers the job through g_session.job: runFlag 0 asks it to stop,
 * and the pause gate holds it. A stop must also open the gate, or a paused worker would never get
 * to see the flag.
 */
#include "shell/processing_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <new>
#include <thread>

#include "engine/content.h"
#include "output/burn_job.h"
#include "output/burner.h"
#include "output/item_outcome.h"
#include "output/save_job.h"
#include "platform/details_box.h"
#include "platform/pause_gate.h"
#include "platform/ports.h"
#include "platform/size_text.h"
#include "shell/messages.h"
#include "shell/progress_texts.h"
#include "shell/ui_helpers.h"
#include "shell/wizard.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

constexpr int BANNER_HEIGHT = 123;
constexpr int PERCENT_MAX = 100;
constexpr std::uint32_t SHOW_ON_HEADLINE = 0;
// The drive settles after recording before its tray opens.
constexpr auto EJECT_DELAY = std::chrono::milliseconds(100);

const char* const BANNER = ":/pictures/banner.png";

// How often a save's bar, speed and time left are brought up to date.
constexpr auto BYTE_PROGRESS_INTERVAL = std::chrono::milliseconds(250);
// A speed measured over less than this says little.
constexpr double SPEED_SHOWN_AFTER_SECONDS = 1.0;

constexpr std::string_view TEXT_PAUSE = "&Pause";
constexpr std::string_view TEXT_RESUME = "&Resume";
constexpr std::string_view TEXT_PAUSED = "Paused";

constexpr std::string_view TEXT_SCAN_EXPLANATION =
    "Please wait, disk scanning may take several seconds to few hours. Estimated scan time depends upon type "
    "of scan selected and media (size, speed and physical condition of storage media). \n\nAt any instance you "
    "can press [STOP] button to stop the scan.";
constexpr std::string_view TEXT_SAVE_EXPLANATION =
    "Please wait, this process may take several seconds to few hours. Estimated time to save data depends "
    "upon data selected, speed and physical condition of destination disk drive.\n\nYou can press [Stop] "
    "button at any instance to stop this operation.";

QString SaveHeadline() { return QStringLiteral("Saving recovered data to ") + Qt8(g_saveSettings.destinationPath); }

QString BurnText(const QString& target) {
  return QStringLiteral("Please wait, Velquor Undelete is burning data to ") + target +
         QStringLiteral(
             ". This process may take few minutes to complete.\n\nYou can press [Stop] button at any instance to "
             "stop this operation.");
}

QString StopQuestion(const char* process) {
  return QStringLiteral("Do you want to stop the %1 process?").arg(QLatin1String(process));
}

// A found name on one line of the dialog: it comes from a scanned disk, so a control character in it
// must not break the line or the layout.
QString OneLineName(std::u16string_view name) {
  QString text = QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
  // The length stays the same: "a", line feed, "b" becomes "a", U+FFFD, "b".
  for (QChar& c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QChar::ReplacementCharacter;
  }
  return text;
}

// A job's entry point ends every failure itself; anything that still escapes ends the job as stopped
// rather than the program.
template <typename Job>
int RunGuarded(Job job) {
  try {
    return job();
  } catch (const std::bad_alloc&) {
    ShowOutOfMemoryBox();
    // The workers report a completed job on other values than 0, so this reads as a job that did
    // not complete. Without the catch, an exception leaving the thread's function would end the
    // program.
    return 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

CVelquorDFRProcessingDialog::CVelquorDFRProcessingDialog(QWidget* parent)
    : QDialog(parent), m_window(this, [this](std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
        return OnMessage(message, wParam, lParam);
      }) {
  const auto label = [this](const char* name) {
    auto* widget = new QLabel(this);
    widget->setObjectName(QLatin1String(name));
    return widget;
  };
  m_headline = label("headline");
  m_headline->setWordWrap(true);
  QFont headlineFont = m_headline->font();
  headlineFont.setBold(true);
  m_headline->setFont(headlineFont);
  m_details = label("details");
  m_details->setWordWrap(true);
  m_details->setTextFormat(Qt::PlainText);
  m_animation = label("animation");
  m_statusLabel = label("statusLabel");
  m_status = label("status");
  m_percentage = label("percentage");
  m_percentage->setMinimumWidth(40);
  m_percentage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setRange(0, PERCENT_MAX);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_current = label("current");
  // The name comes from the scanned disk; as plain text, one like "<b>x</b>" is shown as it is and
  // not taken for markup.
  m_current->setTextFormat(Qt::PlainText);
  // A long name is cut at the dialog's edge instead of widening it.
  m_current->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_speed = label("speed");
  m_speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_explanation = label("explanation");
  m_explanation->setWordWrap(true);
  QPalette grey = m_explanation->palette();
  grey.setColor(QPalette::WindowText, QColor(125, 125, 125));
  m_explanation->setPalette(grey);
  m_elapsedLabel = label("elapsedLabel");
  m_elapsed = label("elapsed");
  m_pause = MakePictureButton(Qt8(TEXT_PAUSE), QStringLiteral(":/pictures/pause.png"), 100, this);
  m_pause->setObjectName(QStringLiteral("pause"));
  m_stop = MakePictureButton(QStringLiteral("&Stop"), QStringLiteral(":/pictures/stop.png"), 100, this);
  m_stop->setObjectName(QStringLiteral("stop"));
  m_help = MakeHelpButton(this);

  auto* layout = new QVBoxLayout(this);
  // The top margin of 123 + 14 = 137 pixels keeps the widgets clear of the banner that paintEvent
  // draws.
  layout->setContentsMargins(24, BANNER_HEIGHT + 14, 24, 14);
  layout->setSpacing(10);
  layout->addWidget(m_headline);
  auto* detailsRow = new QHBoxLayout;
  detailsRow->addWidget(m_details, 1, Qt::AlignTop);
  detailsRow->addWidget(m_animation, 0, Qt::AlignTop | Qt::AlignRight);
  layout->addLayout(detailsRow);
  auto* progressGrid = new QGridLayout;
  progressGrid->addWidget(m_statusLabel, 0, 0);
  progressGrid->addWidget(m_status, 0, 1, 1, 2);
  progressGrid->addWidget(m_progress, 1, 0, 1, 2);
  progressGrid->addWidget(m_percentage, 1, 2);
  progressGrid->addWidget(m_current, 2, 0, 1, 2);
  progressGrid->addWidget(m_speed, 3, 0, 1, 2);
  progressGrid->setColumnStretch(1, 1);
  layout->addLayout(progressGrid);
  layout->addWidget(m_explanation);
  layout->addStretch(1);
  auto* bottomRow = new QHBoxLayout;
  bottomRow->addWidget(m_help);
  bottomRow->addSpacing(8);
  bottomRow->addWidget(m_elapsedLabel);
  bottomRow->addWidget(m_elapsed);
  bottomRow->addStretch(1);
  bottomRow->addWidget(m_pause);
  bottomRow->addWidget(m_stop);
  layout->addLayout(bottomRow);

  connect(m_pause, &QPushButton::clicked, this, &CVelquorDFRProcessingDialog::OnPauseResume);
  connect(m_stop, &QPushButton::clicked, this, &CVelquorDFRProcessingDialog::OnStop);
  connect(m_help, &QToolButton::clicked, this, [this] { OpenHelp(this, ""); });
  OnHelpKey(*this, [this] { OpenHelp(this, ""); });
  m_timer.setInterval(1000);
  connect(&m_timer, &QTimer::timeout, this, &CVelquorDFRProcessingDialog::OnTimer);
  m_byteTimer.setInterval(BYTE_PROGRESS_INTERVAL);
  connect(&m_byteTimer, &QTimer::timeout, this, &CVelquorDFRProcessingDialog::RefreshByteProgress);

  SetUpWizardDialog(*this);
}

// A thread still joinable when its object is destroyed ends the program, so it must be joined
// here. Joining at once could hang: the worker may be waiting in Send or Call for this very
// thread, hence the event loop until m_workerEnded is set.
CVelquorDFRProcessingDialog::~CVelquorDFRProcessingDialog() {
  if (!m_worker.joinable()) return;
  if (!m_workerEnded) {
    // Torn down while its job runs: stop the job and keep handling its messages until it has gone.
    m_closing = true;
    // The flag is cleared before the gate opens, so a paused worker finds the stop request as soon
    // as it goes on.
    g_session.job.runFlag = 0;
    g_session.job.pause.Resume();
    while (!m_workerEnded) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  m_worker.join();
}

// Escape would otherwise close the dialog over a running worker. With this and closeEvent both
// refusing, the dialog ends through done() in OnJobFinished.
void CVelquorDFRProcessingDialog::reject() {}

void CVelquorDFRProcessingDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

void CVelquorDFRProcessingDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The job is started by the first show; a later one must not start a second worker.
  if (m_initialised) return;
  m_initialised = true;
  Initialise();
}

void CVelquorDFRProcessingDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  PaintBanner(painter, BANNER);
}

void CVelquorDFRProcessingDialog::Initialise() {
  SetUpWizardDialog(*this);
  m_elapsedLabel->setText(QStringLiteral("Time Elapsed"));
  // Has to come before SetJobTexts, which sets it to 1 for a scan; the other kinds keep the 0.
  g_resultsFromScan = 0;
  SetJobTexts();
  m_percentage->setText(QStringLiteral("0%"));
  m_statusLabel->setText(QStringLiteral("Status"));
  // The texts are in place by now, because the worker may soon change the same labels. JOB_NONE
  // matches no case, so just the clock runs.
  switch (m_jobKind) {
    case JOB_SCAN:
      m_window.Send(UWM_START_SCAN, 0, 0);
      break;
    case JOB_SAVE:
      m_window.Send(UWM_START_SAVE, 0, 0);
      break;
    case JOB_BURN:
      m_window.Send(UWM_START_BURN, 0, 0);
      break;
    default:
      break;
  }
  m_timer.start();
  // Ticks are delivered once control is back in the event loop, so OnTimer cannot read the start
  // time before it is set.
  m_startTime = std::chrono::steady_clock::now();
  m_elapsed->setText(QStringLiteral("00:00:00"));
}

void CVelquorDFRProcessingDialog::SetJobTexts() {
  QString animation;
  if (m_jobKind == JOB_SCAN) {
    m_stopQuestion = StopQuestion("scanning");
    m_headline->setText(QStringLiteral("Reading file system attributes"));
    m_details->setText(QStringLiteral("Selected Partition: %1\n\nFile System: %2\n\nPartition Size: %3")
                           .arg(Qt8(g_session.label), Qt8(g_sourceFileSystem), Qt8(g_sizeText)));
    m_explanation->setText(Qt8(TEXT_SCAN_EXPLANATION));
    m_status->setText(QStringLiteral("Scanning is in progress"));
    g_resultsFromScan = 1;
    animation = QStringLiteral(":/animations/scan.gif");
  } else if (m_jobKind == JOB_SAVE || m_jobKind == JOB_BURN) {
    const bool compressing = g_saveSettings.compress != 0;
    // From here on the shared size text means the selected data, no longer the scanned source.
    g_sizeText = SizeText(g_selection.selectedBytes);
    m_details->setText(QStringLiteral("Total %1 of data in %2 file(s) and %3 folder(s)")
                           .arg(Qt8(g_sizeText))
                           .arg(g_selection.selectedFiles)
                           .arg(g_selection.selectedFolders));
    if (m_jobKind == JOB_SAVE) {
      m_stopQuestion = StopQuestion("saving");
      m_headline->setText(SaveHeadline());
      m_explanation->setText(Qt8(TEXT_SAVE_EXPLANATION));
      m_status->setText(compressing ? QStringLiteral("Compressing and saving data")
                                    : QStringLiteral("Saving is in progress"));
      animation = compressing ? QStringLiteral(":/animations/save_zip.gif") : QStringLiteral(":/animations/save.gif");
    } else {
      m_stopQuestion = StopQuestion("burning");
      m_headline->setText(BurnText(Qt8(g_burnerName)));
      m_explanation->setText(BurnText(QStringLiteral("CD/DVD")));
      m_status->setText(QStringLiteral("Writing cache"));
      animation = compressing ? QStringLiteral(":/animations/burn_zip.gif") : QStringLiteral(":/animations/burn.gif");
    }
  }
  // JOB_NONE leaves here without a movie; StartAnimation and FreezeAnimation both allow for that.
  if (animation.isEmpty()) return;
  auto* movie = new QMovie(animation, QByteArray(), this);
  // A missing animation shows nothing.
  if (!movie->isValid()) {
    delete movie;
    return;
  }
  m_movie = movie;
  m_animation->setMovie(m_movie);
  StartAnimation();
}

// Handles the messages on the user-interface thread, whichever thread sent them. messageHandled is
// emitted after the handling and for known messages only, since an unknown one returns early.
std::intptr_t CVelquorDFRProcessingDialog::OnMessage(std::uint32_t message, std::uint64_t wParam,
                                                     std::uint64_t lParam) {
  switch (message) {
    case UWM_START_SCAN:
      StartWorker(&CVelquorDFRProcessingDialog::ScanWorker);
      break;
    case UWM_START_SAVE:
      StartWorker(&CVelquorDFRProcessingDialog::SaveWorker);
      break;
    case UWM_START_BURN:
      StartWorker(&CVelquorDFRProcessingDialog::BurnWorker);
      break;
    case UWM_JOB_PROGRESS:
      // While a save copies, the bar follows the bytes and not the item counts in the message.
      // With bytes to count, this case ends at the inner break; otherwise it falls through to
      // OnProgress.
      if (m_countingBytes) {
        // The save sends this before each item, and waits meanwhile: the item's name can be read.
        m_current->setText(OneLineName(g_saveJob.itemName));
        // A selection of empty files only has no bytes to count; its items are counted instead.
        if (m_bytesTotal != 0) {
          RefreshByteProgress();
          break;
        }
      }
      // Scans, the recording itself and saves of empty files take their figures from the message.
      OnProgress(wParam, lParam);
      break;
    case UWM_SHOW_SAVE_TARGET:
      OnShowSaveTarget(static_cast<std::uint32_t>(lParam));
      break;
    case UWM_JOB_FINISHED:
      OnJobFinished();
      break;
    default:
      return 0;
  }
  emit messageHandled(message, wParam, lParam);
  return 0;
}

// The flag, the gate and m_workerEnded are all set before the thread exists, so the worker cannot
// meet a stop request or a closed gate left by an earlier job.
void CVelquorDFRProcessingDialog::StartWorker(void (CVelquorDFRProcessingDialog::*body)()) {
  g_session.job.runFlag = 1;
  // Nothing of an earlier job may hold this one.
  g_session.job.pause.Resume();
  m_workerEnded = false;
  m_worker = std::thread([this, body] {
    (this->*body)();
    // Set as the thread's last step, after its last message, so the destructor's join after it has
    // next to nothing left to wait for.
    m_workerEnded = true;
  });
}

void CVelquorDFRProcessingDialog::OnProgress(std::uint64_t done, std::uint64_t total) {
  ShowPercentage(ProgressPercentage(done, total));
}

void CVelquorDFRProcessingDialog::ShowPercentage(std::uint32_t percentage) {
  // Many messages give the same percentage; returning here spares the widgets the repeated update.
  // The comparison uses the value before it is capped, so 130 is remembered as 130 though 100 is
  // shown.
  if (percentage == m_lastPercentage) return;
  m_lastPercentage = percentage;
  const std::uint32_t shown = std::min<std::uint32_t>(percentage, PERCENT_MAX);
  m_progress->setValue(static_cast<int>(shown));
  m_percentage->setText(Qt8(PercentText(shown)));
}

// Starts the measuring of bytes and time for one save. Pause times from before this moment are
// dropped, so a job already paused counts its pause from m_byteStart on.
void CVelquorDFRProcessingDialog::BeginByteProgress(std::uint64_t totalBytes) {
  m_countingBytes = true;
  m_bytesTotal = totalBytes;
  m_byteStart = std::chrono::steady_clock::now();
  m_pausedFor = {};
  m_pausedAt = m_byteStart;
  m_byteTimer.start();
}

void CVelquorDFRProcessingDialog::EndByteProgress() {
  // Comes first because RefreshByteProgress does nothing once m_countingBytes is false; this
  // brings in the bytes copied since the last timer tick.
  RefreshByteProgress();
  m_countingBytes = false;
  m_byteTimer.stop();
  m_current->clear();
  m_speed->clear();
}

// The time spent working, without pauses. Started at 0 s, paused from 10 to 14 and again since 18,
// at 20 s it gives 20 - 4 - 2 = 14: m_pausedFor holds the finished pause, and the one still
// running is taken off here. The max leaves out any part of a pause before the count began.
double CVelquorDFRProcessingDialog::ActiveSeconds() const {
  const auto now = std::chrono::steady_clock::now();
  auto active = now - m_byteStart - m_pausedFor;
  if (m_paused) active -= now - std::max(m_pausedAt, m_byteStart);
  return std::chrono::duration<double>(active).count();
}

void CVelquorDFRProcessingDialog::RefreshByteProgress() {
  if (!m_countingBytes || m_bytesTotal == 0) return;
  // The worker adds to this count while it is read here. Relaxed order is enough, as no other data
  // is read on the strength of it.
  const std::uint64_t done = g_saveJob.stats.bytesCopied.load(std::memory_order_relaxed);
  ShowPercentage(BytePercentage(done, m_bytesTotal));
  const double seconds = ActiveSeconds();
  // The bar has been updated already; only the speed line waits. Returning keeps the text that
  // stands there.
  if (seconds < SPEED_SHOWN_AFTER_SECONDS) return;
  const std::string speed = SpeedText(done, seconds);
  if (speed.empty()) return;
  m_speed->setText(Qt8(speed + ", " + TimeLeftText(done, m_bytesTotal, seconds)));
}

void CVelquorDFRProcessingDialog::OnShowSaveTarget(std::uint32_t lParam) {
  // During a burn the destination is the cache folder, so the headline keeps naming the burner.
  if (lParam == SHOW_ON_HEADLINE && m_jobKind != JOB_BURN) m_headline->setText(SaveHeadline());
  update();
}

void CVelquorDFRProcessingDialog::OnJobFinished() {
  // The destructor is waiting for the worker: there is no dialog left to end and no browser to
  // open.
  if (m_closing) return;
  // The stop question is still open on top of this dialog, so the finish is only noted; OnStop
  // calls this method again once it is answered.
  if (m_asking) {
    m_finishPending = true;
    return;
  }
  g_session.job.pause.Resume();
  // The dialog is ended before the result browser opens, and the run flag is cleared in between,
  // so the browser starts with no job marked as running.
  done(QDialog::Accepted);
  g_session.job.runFlag = 0;
  RunResultBrowser();
}

void CVelquorDFRProcessingDialog::OnTimer() {
  // Counts all the time since the start, pauses included, unlike ActiveSeconds. The steady clock
  // is not moved by changes of the system time, and the cast cuts fractions off: 59.9 s shows as
  // 59.
  const auto elapsed = std::chrono::steady_clock::now() - m_startTime;
  m_elapsed->setText(
      Qt8(ElapsedText(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()))));
}

void CVelquorDFRProcessingDialog::OnPauseResume() {
  // Without a worker there is nothing to hold, so the button does nothing for JOB_NONE.
  if (!m_worker.joinable()) return;
  if (!m_paused) {
    FreezeAnimation();
    g_session.job.pause.Pause();
    SetPaused(true);
  } else {
    StartAnimation();
    SetPaused(false);
    g_session.job.pause.Resume();
  }
}

// Changes the dialog's side of a pause: status line, button text and time keeping. The gate is
// left to the caller.
void CVelquorDFRProcessingDialog::SetPaused(bool paused) {
  // A repeated call must not get past here: a second pause would save "Paused" as the text to
  // return to, and a second resume would add the same pause again.
  if (paused == m_paused) return;
  m_paused = paused;
  const auto now = std::chrono::steady_clock::now();
  if (paused) {
    m_pausedAt = now;
    m_statusBeforePause = m_status->text();
    m_status->setText(Qt8(TEXT_PAUSED));
  } else {
    // Closes the account ActiveSeconds keeps: a pause from 10 to 14 s adds 4 s. If byte counting
    // began during the pause, only the part after m_byteStart is added.
    m_pausedFor += now - std::max(m_pausedAt, m_byteStart);
    // The worker waited at the gate meanwhile, so nothing else has changed the status line.
    if (m_status->text() == Qt8(TEXT_PAUSED)) m_status->setText(m_statusBeforePause);
  }
  m_pause->setText(Qt8(paused ? TEXT_RESUME : TEXT_PAUSE));
}

void CVelquorDFRProcessingDialog::OnStop() {
  FreezeAnimation();
  // With no worker there is nothing to confirm; the flag alone is cleared.
  if (!m_worker.joinable()) {
    g_session.job.runFlag = 0;
    return;
  }
  // Stop works on a paused job too; answered No, a paused job stays paused.
  const bool wasPaused = m_paused;
  // Holds the job while the user decides, so that it does not run on behind the question.
  g_session.job.pause.Pause();
  // Messages can still be handled while the box is open; this makes OnJobFinished put off the
  // closing until the answer is there.
  m_asking = true;
  const BoxAnswer answer =
      Boxes().Show(BoxOwner::MainWindow, Utf8(m_stopQuestion), "Confirm", BoxIcon::Question, BoxButtons::YesNo);
  m_asking = false;
  if (answer == BoxAnswer::Yes) {
    StartAnimation();
    SetPaused(false);
    // The job needs a while to wind down after a Yes; with both buttons off, it can be neither
    // paused again nor asked about twice.
    m_stop->setEnabled(false);
    m_pause->setEnabled(false);
    // The flag before the gate, as in the destructor: the released worker then sees the stop
    // request at once.
    g_session.job.runFlag = 0;
    g_session.job.pause.Resume();
  } else if (!wasPaused) {
    g_session.job.pause.Resume();
    StartAnimation();
  }
  // The job ended by itself while the question was open. Its finish is carried out now, whatever
  // the answer was.
  if (m_finishPending) {
    m_finishPending = false;
    OnJobFinished();
  }
}

void CVelquorDFRProcessingDialog::StartAnimation() {
  if (m_movie == nullptr) return;
  // Stopping first makes start() begin again at the first frame, also when the movie is running.
  m_movie->stop();
  m_movie->start();
}

void CVelquorDFRProcessingDialog::FreezeAnimation() {
  if (m_movie == nullptr) return;
  m_movie->stop();
  // Leaves the first picture standing instead of the frame the movie happened to stop at.
  m_movie->jumpToFrame(0);
}

// Called on the worker thread, so the widgets are reached through Call. The lambda may hold
// statusText by reference because Call does not return before it has run. The clock stops here
// too, so it does not run on while the box waits for its answer.
void CVelquorDFRProcessingDialog::ReportCompletion(std::string_view status, std::string_view message) {
  const QString statusText = Qt8(status);
  m_window.Call([this, &statusText] {
    m_status->setText(statusText);
    FreezeAnimation();
    update();
    m_timer.stop();
  });
  // One of one fills the bar. OnMessage heeds these figures because a save has left byte counting
  // by now; during it they would be passed over.
  m_window.Send(UWM_JOB_PROGRESS, 1, 1);
  if (!message.empty())
    Boxes().Show(BoxOwner::MainWindow, message, "Information", BoxIcon::Information, BoxButtons::Ok);
}

void CVelquorDFRProcessingDialog::ReportSaveCompletion() {
  if (g_saveJob.outcomes.AllWhole()) {
    ReportCompletion("Saving operation completed",
                     g_saveSettings.compress != 0 ? TEXT_SAVING_COMPRESSED_COMPLETED : TEXT_SAVING_COMPLETED);
    return;
  }
  // The empty message suppresses the plain box, since the one with counts and details follows
  // below.
  ReportCompletion("Saving operation completed", {});
  std::string text(TEXT_SAVING_COMPLETED_WITH_PROBLEMS);
  text +=
      "\n\nSaved whole: " + std::to_string(g_saveJob.outcomes.whole.load()) + "\n" + OutcomeCounts(g_saveJob.outcomes);
  if (g_saveSettings.compress != 0) text += "\n\nYou need unzip tool to decompress\nrecovered archive(s).";
  ShowBoxWithDetails(BoxOwner::MainWindow, text, "Information", BoxIcon::Warning, ProblemDetails(g_saveJob.outcomes));
}

// Takes the excluded types off the selection and returns the nodes concerned, which the save job
// is then handed. They point into g_session.tree and are valid as long as that tree is.
std::vector<const NODE*> CVelquorDFRProcessingDialog::ApplyExclusions() {
  std::vector<const NODE*> excluded;
  ExcludedTypes& types = g_saveSettings.excluded;
  if (types.active == 0 || g_session.tree.root == nullptr) return excluded;
  ApplyExcludedTypes(types, g_session.tree.root->firstChild, g_selection, &excluded);
  // The exclusions hold for one job; the next starts without them.
  ClearExcludedTypes(types);
  return excluded;
}

void CVelquorDFRProcessingDialog::ScanWorker() {
  g_selection.foundFiles = 0;
  g_selection.foundFolders = 0;
  if (RunGuarded([this] { return ScanVolume(g_session, m_scanKind, &m_window); }) == 1) {
    // The tree is still the worker's own here.
    const std::string found = FoundCountsText(CountFoundItems(g_session.tree.root));
    ReportCompletion("Process completed", std::string(TEXT_SCANNING_COMPLETED) + "\n\n" + found);
  }
  // Posted whatever came of the scan, for the dialog ends on this message. Unlike Send, Post does
  // not keep the thread waiting while the result browser is opened.
  m_window.Post(UWM_JOB_FINISHED, 0, 0);
}

// The common part of a save and of a burn's first stage; `target` tells them apart. Callers take 1
// as completed.
int CVelquorDFRProcessingDialog::SaveMarkedItems(int target) {
  const std::vector<const NODE*> excluded = ApplyExclusions();
  // Read after the exclusions, so the bar measures against the bytes that are left to save.
  const std::uint64_t totalBytes = g_selection.selectedBytes;
  // Cleared before the byte timer starts, or its first refresh would show the count of the job
  // before.
  g_saveJob.stats.bytesCopied = 0;
  m_window.Call([this, totalBytes] { BeginByteProgress(totalBytes); });
  const int result = RunGuarded(
      [this, target, &excluded] { return RunSaveJob(g_session, g_saveJob, g_selection, &m_window, target, excluded); });
  // Reached after a failure too, as RunGuarded lets no exception through, so the byte timer does
  // not run on.
  m_window.Call([this] { EndByteProgress(); });
  return result;
}

void CVelquorDFRProcessingDialog::SaveWorker() {
  const int completed = SaveMarkedItems(SAVE_TARGET_FOLDER);
  // A job that an error box ended is not reported as a success: files may be missing or cut short.
  if (completed == 1 && g_saveJob.stats.endedByError == 0) ReportSaveCompletion();
  // Compression is chosen per job. It is reset only now because ReportSaveCompletion still reads
  // it.
  g_saveSettings.compress = 0;
  // Completed or not, the user sees what was written.
  m_window.Call([] {
    if (!g_saveSettings.destinationPath.empty()) OpenFolderForUser(g_saveSettings.destinationPath);
    // Cleared after the folder has been opened, so the next job does not inherit this destination.
    g_saveSettings.destinationPath.clear();
  });
  m_window.Send(UWM_JOB_FINISHED, 0, 0);
}

void CVelquorDFRProcessingDialog::SetStatusLine(std::string_view text) {
  const QString statusText = Qt8(text);
  m_window.Call([this, &statusText] {
    m_status->setText(statusText);
    update();
  });
}

// Writes the selection to a cache folder first and records it only when that stage completed
// without an error box. No branch returns early, so the burner locked at the start is unlocked on
// each way through.
void CVelquorDFRProcessingDialog::BurnWorker() {
  Burner& burner = TheBurner();
  burner.Lock();
  const int cached = SaveMarkedItems(SAVE_TARGET_BURN_CACHE);
  if (cached == 1 && g_saveJob.stats.endedByError == 0) {
    SetStatusLine(g_saveSettings.compress != 0 ? TEXT_BURNING_COMPRESSED_DATA : TEXT_BURNING_DATA);
    // Takes the bar back to 0, as the cache stage has moved it and the recording counts anew.
    m_window.Send(UWM_JOB_PROGRESS, 0, 1);
    const int burned = RunGuarded([this] {
      return RunBurnJob(g_session.job, g_saveSettings, &m_window,
                        [this](std::string_view text) { SetStatusLine(text); });
    });
    // A recording that failed or was stopped clears the flag and the bar, but still goes on to
    // open the tray below.
    if (burned == 0) {
      g_session.job.runFlag = 0;
      m_window.Call([this] { FreezeAnimation(); });
      m_window.Send(UWM_JOB_PROGRESS, 0, 1);
    } else {
      // The user may have stopped the job during the recording. The flag is 0 then and neither box
      // appears, though the bar is filled and the disc ejected all the same.
      if (g_session.job.runFlag == 1 && g_saveJob.outcomes.AllWhole()) {
        Boxes().Show(BoxOwner::MainWindow, TEXT_BURN_COMPLETED, "Information", BoxIcon::Information, BoxButtons::Ok);
      } else if (g_session.job.runFlag == 1) {
        ShowBoxWithDetails(BoxOwner::MainWindow,
                           std::string(TEXT_BURN_COMPLETED_WITH_PROBLEMS) +
                               "\n\nRecorded whole: " + std::to_string(g_saveJob.outcomes.whole.load()) + "\n" +
                               OutcomeCounts(g_saveJob.outcomes),
                           "Information", BoxIcon::Warning, ProblemDetails(g_saveJob.outcomes));
      }
      m_window.Send(UWM_JOB_PROGRESS, 1, 1);
    }
    m_window.Call([this] { FreezeAnimation(); });
    std::this_thread::sleep_for(EJECT_DELAY);
    burner.Eject();
    m_window.Call([this] { m_timer.stop(); });
  } else if (cached == 1) {
    // An error box ended the cache write: what is in the cache is incomplete and is not recorded.
    DeleteFolderTree(g_saveSettings.destinationPath);
  }
  g_saveSettings.compress = 0;
  // Released before the finish message, so the burner is free by the time the result browser
  // opens.
  burner.Unlock();
  m_window.Send(UWM_JOB_FINISHED, 0, 0);
}

}  // namespace vqu
