#pragma once
// The wizard's side of the ports: a dialog as the jobs' JobWindow, and message boxes shown on the
// user-interface thread whichever thread asks.

#include <QObject>
#include <cstdint>
#include <functional>

#include "platform/ports.h"

namespace vqu {

// Delivers the jobs' messages to a dialog. Send from a worker waits at the pause gate, then has the
// handler run on the dialog's thread and waits until it returned, as a synchronous window message
// does; on the dialog's own thread the handler is called directly.
class QtJobWindow final : public JobWindow {
 public:
  using Handler = std::function<std::intptr_t(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam)>;

  QtJobWindow(QObject* receiver, Handler handler);

  std::intptr_t Send(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) override;
  // A posted message: handled later on the dialog's thread; the caller does not wait.
  void Post(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);
  // A worker's own change to its dialog (a text, the timer, a repaint): made on the dialog's thread
  // after the pause gate, with the worker waiting, like Send.
  void Call(const std::function<void()>& action);

 private:
  bool OnReceiverThread() const;

  QObject* receiver_;
  Handler handler_;
};

// QMessageBox with the exact text, caption, icon and buttons. The owner MainWindow is the modal dialog
// on screen. From a worker the box is shown on the user-interface thread and the worker waits.
class QtMessageBoxes final : public MessageBoxes {
 public:
  BoxAnswer Show(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                 BoxButtons buttons) override;
};

}  // namespace vqu
