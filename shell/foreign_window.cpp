/*
 * Finds another program's window by its exact title and either asks the window manager to iconify
 * it or maps it again. Both entry points go through FindWindow, which opens a connection of its
 * own and hands it back with the window and its root, so the request travels over the connection
 * that found them. Nothing is kept between calls; each one searches afresh and closes its
 * connection on return. The request therefore has to be followed by Sync before the connection
 * goes out of scope.
 */
#include "shell/foreign_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vqu {

namespace {

// ICCCM: the client message that asks the window manager to change a window's state, and the state.
constexpr std::uint32_t ICONIC_STATE = 3;

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// xcb hands replies over as malloc'ed memory that the caller must free; with free as the deleter,
// each early return below releases its reply.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> Owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// The 0 passed for only_if_exists makes the server create an unknown name, so XCB_ATOM_NONE comes
// back when the request itself failed, not when the name was new.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const auto reply = Owned(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

// The property's value as bytes, or nothing when the window does not have it.
std::optional<std::string> Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // The request counts in 4-byte words: 65536 words are 262144 bytes, and a longer value is cut
  // there.
  constexpr std::uint32_t LONGEST_VALUE_IN_WORDS = 1U << 16;
  const auto reply = Owned(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, LONGEST_VALUE_IN_WORDS), nullptr));
  // The server answers with type None when the window lacks the property. When it exists with
  // another type than the one asked for, the reply carries the real type and no bytes, so the
  // result is an empty string rather than nothing.
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return std::string(bytes, length > 0 ? static_cast<std::size_t>(length) : 0U);
}

// The top-level windows: the window manager's client list where it publishes one, else the root's
// children.
std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t* connection, xcb_window_t root) {
  std::vector<xcb_window_t> windows;
  const std::optional<std::string> clients =
      Property(connection, root, Atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  if (clients && !clients->empty()) {
    // Window ids take 4 bytes each, so a 12-byte value gives 3 windows; bytes that do not fill a
    // whole id are dropped.
    windows.resize(clients->size() / sizeof(xcb_window_t));
    std::memcpy(windows.data(), clients->data(), windows.size() * sizeof(xcb_window_t));
    return windows;
  }
  const auto tree = Owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // The children lie inside the reply, so they are copied out before `tree` frees it.
  windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
  return windows;
}

// Keeps the connection beside the ids found on it; it can be moved but not copied, so a single
// owner disconnects.
struct FoundWindow {
  Connection connection;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_window_t window = XCB_WINDOW_NONE;
};

std::optional<FoundWindow> FindWindow(std::string_view title, const char* display) {
  FoundWindow found;
  // xcb_connect returns an object even when it fails, which is why the error state is tested
  // instead of a null pointer; the early return still disconnects it.
  found.connection.reset(xcb_connect(display, nullptr));
  xcb_connection_t* connection = found.connection.get();
  if (xcb_connection_has_error(connection) != 0) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_atom_t netWmName = Atom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
  for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem > 0; xcb_screen_next(&screen)) {
    const xcb_window_t root = screen.data->root;
    for (const xcb_window_t window : TopLevelWindows(connection, root)) {
      std::optional<std::string> name = Property(connection, window, netWmName, utf8);
      // Windows without the UTF-8 title may still carry the older WM_NAME, whose type varies, so
      // any type is accepted. The bytes are compared with `title` unconverted, case included, and
      // the first match wins.
      if (!name) name = Property(connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
      if (name && *name == title) {
        found.root = root;
        found.window = window;
        return found;
      }
    }
  }
  return std::nullopt;
}

// Waits until the server has handled every request sent so far: a flush alone may leave the last ones
// unhandled when the connection closes right after.
void Sync(xcb_connection_t* connection) {
  // The server handles a connection's requests in order, so a reply to this small query means the
  // earlier ones are done. A failed query gives null, which free accepts.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

bool MinimiseWindowTitled(std::string_view title, const char* display) {
  const std::optional<FoundWindow> found = FindWindow(title, display);
  if (!found) return false;
  xcb_connection_t* connection = found->connection.get();
  xcb_client_message_event_t message{};
  // The request goes to the root window with both substructure masks, where the window manager
  // listens; message.window names the window it is about. The value-initialised message leaves the
  // unused data words zero.
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = found->window;
  message.type = Atom(connection, "WM_CHANGE_STATE");
  message.data.data32[0] = ICONIC_STATE;
  xcb_send_event(connection, 0, found->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  Sync(connection);
  return true;
}

// True tells that the window was found and the request handled, not that the window manager has
// shown it.
bool RestoreWindowTitled(std::string_view title, const char* display) {
  const std::optional<FoundWindow> found = FindWindow(title, display);
  if (!found) return false;
  xcb_map_window(found->connection.get(), found->window);
  Sync(found->connection.get());
  return true;
}

}  // namespace vqu
