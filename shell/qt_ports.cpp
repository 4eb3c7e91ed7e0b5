/*
 * Carries calls from worker threads to the thread that owns the dialog or the application, since
 * Qt widgets may be used only there. Send and Call wait until the work has run, while Post queues
 * it and returns at once. The message boxes follow the same waiting pattern around
 * ShowOnThisThread. The waiting calls need the target thread to keep processing events: if it
 * blocks on the calling worker, both hang.
 */
#include "shell/qt_ports.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <utility>

#include "platform/pause_gate.h"
#include "shell/job_state.h"
#include "shell/qt_details_box.h"

namespace vqu {

QtJobWindow::QtJobWindow(QObject* receiver, Handler handler) : receiver_(receiver), handler_(std::move(handler)) {}

bool QtJobWindow::OnReceiverThread() const { return QThread::currentThread() == receiver_->thread(); }

std::intptr_t QtJobWindow::Send(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  std::intptr_t result = 0;
  // Capturing by reference works because Call returns only after the action has run.
  Call([&] { result = handler_(message, wParam, lParam); });
  return result;
}

void QtJobWindow::Post(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  // The values are copied because Post returns before the handler runs; this object must still
  // exist when the queued call is delivered. Post does not go through the pause gate.
  QMetaObject::invokeMethod(
      receiver_, [this, message, wParam, lParam] { handler_(message, wParam, lParam); }, Qt::QueuedConnection);
}

void QtJobWindow::Call(const std::function<void()>& action) {
  // A blocking queued call to one's own thread would deadlock, so the action runs directly. This
  // also keeps the receiver's thread out of the pause gate, where it could not handle Resume.
  if (OnReceiverThread()) {
    action();
    return;
  }
  // A paused job stops here: its next change to the dialog waits until Resume.
  g_session.job.pause.Pass();
  QMetaObject::invokeMethod(receiver_, action, Qt::BlockingQueuedConnection);
}

namespace {

QMessageBox::Icon QtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error:
      return QMessageBox::Critical;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Question:
      return QMessageBox::Question;
    case BoxIcon::Information:
      break;
  }
  return QMessageBox::Information;
}

BoxAnswer ShowOnThisThread(BoxOwner owner, const QString& text, const QString& caption, BoxIcon icon,
                           BoxButtons buttons, const QString& details = {}) {
  // Without an active modal widget the parent is null even for MainWindow, and the box stands
  // alone.
  QWidget* parent = owner == BoxOwner::MainWindow ? QApplication::activeModalWidget() : nullptr;
  QMessageBox box(QtIcon(icon), caption, text,
                  buttons == BoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  // Texts may carry names from a disk or a system message: never read them as markup.
  box.setTextFormat(Qt::PlainText);
  // Plain text too, and selectable: the user can copy the list.
  if (!details.isEmpty()) box.setDetailedText(details);
  const int answer = box.exec();
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  // Whatever ends the box other than the Yes button counts as No.
  return answer == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace

BoxAnswer QtMessageBoxes::Show(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                               BoxButtons buttons) {
  const QString qtText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString qtCaption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || QThread::currentThread() == application->thread()) {
    return ShowOnThisThread(owner, qtText, qtCaption, icon, buttons);
  }
  // Stays No if the call cannot be delivered, so a question is never taken as agreed to.
  BoxAnswer answer = BoxAnswer::No;
  QMetaObject::invokeMethod(
      application, [&] { answer = ShowOnThisThread(owner, qtText, qtCaption, icon, buttons); },
      Qt::BlockingQueuedConnection);
  return answer;
}

// The list goes into the box's "Show Details..." area, where it can be selected and copied.
void ShowQtBoxWithDetails(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                          std::string_view details) {
  // The length is passed along because a string_view need not end in a null character.
  const QString qtText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString qtCaption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  const QString qtDetails = QString::fromUtf8(details.data(), static_cast<qsizetype>(details.size()));
  QCoreApplication* application = QCoreApplication::instance();
  // One lambda serves both paths; with only an Ok button there is no answer to hand back.
  const auto show = [&] { ShowOnThisThread(owner, qtText, qtCaption, icon, BoxButtons::Ok, qtDetails); };
  if (application == nullptr || QThread::currentThread() == application->thread()) {
    show();
    return;
  }
  QMetaObject::invokeMethod(application, show, Qt::BlockingQueuedConnection);
}

}  // namespace vqu
