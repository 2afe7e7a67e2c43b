#include "platform/linux/x11/connection.h"

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

namespace x11 {
namespace {

// A main-loop source that is ready when Xlib holds events or the socket has
// data: Xlib reads events into its queue during other calls too (XSync), and
// those never show on the socket again.
struct XSource {
  GSource base;
  GPollFD poll;
  Connection* connection;
};

gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  auto* x = reinterpret_cast<XSource*>(source);
  return XEventsQueued(x->connection->display(), QueuedAlready) > 0;
}

gboolean check(GSource* source) {
  auto* x = reinterpret_cast<XSource*>(source);
  if (x->poll.revents & G_IO_IN) return XPending(x->connection->display()) > 0;
  return XEventsQueued(x->connection->display(), QueuedAlready) > 0;
}

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<XSource*>(source)->connection->dispatch_pending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

ErrorTrap* innermost_trap = nullptr;

}  // namespace

std::unique_ptr<Connection> Connection::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display) {
  source_ = g_source_new(&source_funcs, sizeof(XSource));
  auto* x = reinterpret_cast<XSource*>(source_);
  x->connection = this;
  x->poll.fd = ConnectionNumber(display_);
  x->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  g_source_add_poll(source_, &x->poll);
  g_source_set_name(source_, "tarnwick-x11");
  g_source_attach(source_, g_main_context_get_thread_default());
}

Connection::~Connection() {
  g_source_destroy(source_);
  g_source_unref(source_);
  XCloseDisplay(display_);
}

int Connection::add_listener(Listener listener) {
  int id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void Connection::remove_listener(int id) { listeners_.erase(id); }

void Connection::dispatch_pending() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // Keycodes of keysyms change with the keyboard layout.
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    // A listener may add or remove listeners: walk a copy of the ids.
    std::vector<int> ids;
    for (const auto& [id, _] : listeners_) ids.push_back(id);
    for (int id : ids) {
      auto found = listeners_.find(id);
      if (found != listeners_.end()) found->second(event);
    }
  }
}

ErrorTrap::ErrorTrap(Display* display)
    : display_(display), outer_(innermost_trap), previous_handler_(XSetErrorHandler(on_error)) {
  innermost_trap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  innermost_trap = outer_;
  XSetErrorHandler(previous_handler_);
}

std::optional<XErrorEvent> ErrorTrap::sync() {
  XSync(display_, False);
  return std::exchange(first_error_, std::nullopt);
}

int ErrorTrap::on_error(Display* display, XErrorEvent* error) {
  for (ErrorTrap* trap = innermost_trap; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (!trap->first_error_) trap->first_error_ = *error;
      return 0;
    }
  }
  // Not ours: the handler that was there before our outermost trap.
  ErrorTrap* outermost = innermost_trap;
  while (outermost && outermost->outer_) outermost = outermost->outer_;
  if (outermost && outermost->previous_handler_) return outermost->previous_handler_(display, error);
  return 0;
}

std::string error_text(Display* display, const XErrorEvent& error) {
  char text[256] = {};
  XGetErrorText(display, error.error_code, text, sizeof text);
  return text;
}

}  // namespace x11
