// Start-up and end of the program: the single-instance lock and its two messages, the wizard run as
// the main window, the clean-up at exit, and the Flash Player window rule on a real X server.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "engine/node.h"
#include "engine/volume.h"
#include "gui/support/gui_support.h"
#include "platform/single_instance.h"
#include "shell/app.h"
#include "shell/drive_selection_dialog.h"
#include "shell/foreign_window.h"
#include "shell/job_state.h"
#include "support/images.h"

namespace vqu {

namespace {

// A lock name of this test process alone, so a running wizard or a parallel test does not interfere.
std::string TestLockName(const char* what) {
  return "VquTestLock-" + std::string(what) + "-" + std::to_string(getpid());
}

TEST(SingleInstanceLock, IsHeldUntilTheProcessEnds) {
  const std::string name = TestLockName("held");
  EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::Acquired);
  EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::HeldElsewhere);
  EXPECT_EQ(AcquireInstanceLock(TestLockName("other")), InstanceLock::Acquired);
  EXPECT_EQ(AcquireInstanceLock(std::string(200, 'x')), InstanceLock::Failed);
}

// Starts the program with the lock `name`; true when its wizard came on screen.
bool StartAndSeeTheWizard(const std::string& name) {
  bool wizardShown = false;
  const auto shown =
      WhenShown<CVelquorDeletedFileRecoveryDlg>([&](CVelquorDeletedFileRecoveryDlg&) { wizardShown = true; });
  CVelquorDeletedFileRecoveryApp app(name);
  EXPECT_FALSE(app.InitInstance());
  return wizardShown;
}

TEST(ApplicationStartUp, ASecondInstanceSaysSoAndRunsNothing) {
  WizardState state;
  const std::string name = TestLockName("second");
  ASSERT_EQ(AcquireInstanceLock(name), InstanceLock::Acquired);
  EXPECT_FALSE(StartAndSeeTheWizard(name));
  ASSERT_EQ(state.boxes.Shown().size(), 1U);
  const ShownBox box = state.boxes.Shown()[0];
  EXPECT_EQ(box.text, "Velquor Undelete already running.\nPlease close the running instance first.");
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.icon, BoxIcon::Error);
  EXPECT_EQ(box.owner, BoxOwner::None);
}

TEST(ApplicationStartUp, ALockThatCannotBeMadeFailsToLoad) {
  WizardState state;
  {
    CVelquorDeletedFileRecoveryApp app(std::string(200, 'x'));
    EXPECT_FALSE(app.InitInstance());
  }
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{"Failed to load Velquor Undelete"});
  EXPECT_EQ(state.boxes.Shown()[0].owner, BoxOwner::None);
}

// Sets an environment variable for its lifetime.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SingleInstanceLock, OneLockPerUserAndDisplaySession) {
  const std::string uid = std::to_string(geteuid());
  const std::string longDisplay(300, ':');
  struct Case {
    const char* wayland;
    const char* x11;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, ":0", "Base-" + uid + "-:0"},
      {nullptr, ":1.0", "Base-" + uid + "-:1.0"},
      {"wayland-0", ":0", "Base-" + uid + "-wayland-0"},
      {"", "host/unix:10", "Base-" + uid + "-host_unix:10"},
      {nullptr, "a b\n../\x01", "Base-" + uid + "-a_b_..__"},
      {nullptr, nullptr, "Base-" + uid + "-"},
      {nullptr, longDisplay.c_str(), "Base-" + uid + "-" + std::string(32, ':')},
  };
  for (const Case& c : cases) {
    Environment wayland("WAYLAND_DISPLAY", c.wayland);
    Environment x11("DISPLAY", c.x11);
    EXPECT_EQ(SessionLockName("Base"), c.expected) << (c.x11 != nullptr ? c.x11 : "(none)");
  }
  // The program's own name, with the longest display, still fits an abstract socket's name.
  const std::string longestDisplay(300, 'd');
  Environment x11("DISPLAY", longestDisplay.c_str());
  const std::string longest = SessionLockName(INSTANCE_LOCK_NAME);
  EXPECT_LE(longest.size(), 107U);
  EXPECT_NE(AcquireInstanceLock(longest), InstanceLock::Failed);
}

// A holder of a lock on a thread of its own, answering requests to show until it goes.
class AnsweringHolder {
 public:
  explicit AnsweringHolder(const std::string& name) {
    EXPECT_EQ(AcquireInstanceLock(name, &socket_), InstanceLock::Acquired);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{socket_, POLLIN, 0};
        if (poll(&wait, 1, 20) > 0 && AnswerShowRequest(socket_)) ++answered;
      }
    });
  }
  ~AnsweringHolder() { Finish(); }
  // Stops listening and tells how many requests were answered: the count is taken after the thread ends,
  // since an asker may go on before the answering thread has counted its answer.
  int Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return answered.load();
  }
  std::atomic<int> answered{0};

 private:
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SingleInstanceLock, TheHolderAnswersARequestToShow) {
  const std::string name = TestLockName("answer");
  EXPECT_FALSE(AskHolderToShow(name)) << "nobody holds it";
  AnsweringHolder holder(name);
  EXPECT_TRUE(AskHolderToShow(name));
  EXPECT_TRUE(AskHolderToShow(name));
  EXPECT_EQ(holder.Finish(), 2);
  // A holder that does not listen for requests: refused at once.
  const std::string silent = TestLockName("silent");
  ASSERT_EQ(AcquireInstanceLock(silent), InstanceLock::Acquired);
  EXPECT_FALSE(AskHolderToShow(silent));
}

TEST(ApplicationStartUp, ASecondInstanceWhoseFirstAnswersShowsNothingAndEnds) {
  WizardState state;
  const std::string name = TestLockName("answered");
  AnsweringHolder holder(name);
  EXPECT_FALSE(StartAndSeeTheWizard(name));
  EXPECT_TRUE(state.boxes.Shown().empty());
  EXPECT_EQ(holder.Finish(), 1);
}

TEST(ApplicationStartUp, ExitOnTheFirstPageEndsTheWizardAndCleansUp) {
  WizardState state;
  TempDir dir;
  ASSERT_TRUE(OpenImageVolume(UnpackFixture("fat16", dir.path())));
  g_session.tree.Start(2);
  g_session.label = "sda1";
  const auto shown = WhenShown<CVelquorDeletedFileRecoveryDlg>([](CVelquorDeletedFileRecoveryDlg& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Velquor Undelete");
    WhenModal([&dialog] { QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("exit")), Qt::LeftButton); });
  });
  {
    CVelquorDeletedFileRecoveryApp app(TestLockName("exit"));
    EXPECT_EQ(g_session.label, "");
    EXPECT_EQ(g_session.source, nullptr);
    g_session.label = "sda1";
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(VisibleDialog<CVelquorDeletedFileRecoveryDlg>(), nullptr);
  }
  EXPECT_EQ(g_session.label, "");
  EXPECT_EQ(g_session.tree.root, nullptr);
  EXPECT_EQ(g_session.source, nullptr);
}

// A private X server for the window rule, and this test acting as its window manager: the requests
// the program makes of a window manager arrive here as events.
class XServer {
 public:
  XServer() {
    if (!HaveTool("Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number and a line end, once it accepts connections.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c == '\n' && !number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
  std::free(reply);
  return atom;
}

// The next event of `type` the connection receives, as raw bytes (empty when none came: a hang of the
// code under test, not a question of speed).
std::vector<std::uint8_t> NextEvent(xcb_connection_t* connection, std::uint8_t type) {
  constexpr int HANG_LIMIT_MS = 60'000;
  for (int waited = 0; waited < HANG_LIMIT_MS; waited += 10) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool wanted = (event->response_type & 0x7F) == type;
      std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(event),
                                      reinterpret_cast<std::uint8_t*>(event) + sizeof(xcb_generic_event_t));
      std::free(event);
      if (wanted) return bytes;
    }
    usleep(10'000);
  }
  return {};
}

TEST(FlashPlayerWindow, IsIconifiedAtStartAndMappedAgainAtExit) {
  XServer server;
  if (server.Display().empty()) GTEST_SKIP() << "no Xvfb to run an X server";
  xcb_connection_t* connection = xcb_connect(server.Display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  // Act as the window manager: map requests and client messages to the root come to us.
  const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &redirect);
  const xcb_window_t other = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, other, root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_window_t flash = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, flash, root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string title(FLASH_PLAYER_TITLE);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, other, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "Other");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, flash, Atom(connection, "_NET_WM_NAME"),
                      Atom(connection, "UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()), title.data());
  // A round trip: the windows exist before the code under test looks for them.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

  ASSERT_TRUE(MinimiseWindowTitled(FLASH_PLAYER_TITLE, server.Display().c_str()));
  const std::vector<std::uint8_t> message = NextEvent(connection, XCB_CLIENT_MESSAGE);
  ASSERT_GE(message.size(), sizeof(xcb_client_message_event_t));
  xcb_client_message_event_t request;
  std::memcpy(&request, message.data(), sizeof request);
  EXPECT_EQ(request.window, flash);
  EXPECT_EQ(request.type, Atom(connection, "WM_CHANGE_STATE"));
  EXPECT_EQ(request.data.data32[0], 3U);  // IconicState

  ASSERT_TRUE(RestoreWindowTitled(FLASH_PLAYER_TITLE, server.Display().c_str()));
  const std::vector<std::uint8_t> map = NextEvent(connection, XCB_MAP_REQUEST);
  ASSERT_FALSE(map.empty());
  xcb_map_request_event_t mapRequest;
  std::memcpy(&mapRequest, map.data(), sizeof mapRequest);
  EXPECT_EQ(mapRequest.window, flash);

  EXPECT_FALSE(MinimiseWindowTitled("No Such Window", server.Display().c_str()));
  xcb_disconnect(connection);
}

TEST(FlashPlayerWindow, NothingHappensWithoutAnXServer) {
  EXPECT_FALSE(MinimiseWindowTitled(FLASH_PLAYER_TITLE, ":999999"));
  EXPECT_FALSE(RestoreWindowTitled(FLASH_PLAYER_TITLE, ":999999"));
}

}  // namespace

}  // namespace vqu
