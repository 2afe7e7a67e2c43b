#include "platform/linux/x11/services/active_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>
#include <optional>

#include "core/file_io.h"
#include "core/unicode_text.h"

namespace x11 {
namespace {

constexpr const char* kUnknown = "Unknown";

// One property of a window as raw bytes (32-bit items as longs, as Xlib hands them).
std::optional<std::string> read_property(Display* display, ::Window window, Atom property,
                                         Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, 1 << 16, False, type,
                                  &actual_type, &actual_format, &items, &bytes_after, &data);
  if (status != Success || actual_type == None || !data) {
    if (data) XFree(data);
    return std::nullopt;
  }
  size_t item_size = actual_format == 32 ? sizeof(long) : static_cast<size_t>(actual_format / 8);
  std::string bytes(reinterpret_cast<const char*>(data), items * item_size);
  XFree(data);
  return bytes;
}

std::optional<unsigned long> read_cardinal(Display* display, ::Window window, const char* name,
                                           Atom type) {
  auto bytes = read_property(display, window, XInternAtom(display, name, False), type);
  if (!bytes || bytes->size() < sizeof(long)) return std::nullopt;
  unsigned long value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

std::string application_name(Display* display, ::Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!name.empty()) return name;
  }
  // A window without a class: the name of the process that owns it.
  if (auto pid = read_cardinal(display, window, "_NET_WM_PID", XA_CARDINAL)) {
    if (auto comm = file_io::read_file("/proc/" + std::to_string(*pid) + "/comm")) return *comm;
  }
  return "";
}

std::string window_title(Display* display, ::Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (auto title = read_property(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8)) {
    return *title;
  }
  XTextProperty property{};
  if (!XGetWMName(display, window, &property) || !property.value) return "";
  char** list = nullptr;
  int count = 0;
  std::string title;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0 &&
      list) {
    title = list[0];
  }
  if (list) XFreeStringList(list);
  XFree(property.value);
  return title;
}

// Valid UTF-8 (ill-formed sequences become U+FFFD), white space trimmed.
std::string clean(std::string_view text) {
  std::string decoded = unicode::decode_to_utf8(text, "UTF-8");
  return std::string(unicode::trim(decoded));
}

// The innermost window under the pointer, or None when it is over the root
// alone (or on another screen).
::Window window_under_pointer(Display* display, ::Window root) {
  ::Window window = root;
  // A window tree is shallow; the bound only guards against one that
  // changes while it is walked.
  for (int depth = 0; depth < 64; ++depth) {
    ::Window root_return = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, window, &root_return, &child, &root_x, &root_y, &x, &y, &mask)) return None;
    if (child == None) break;
    window = child;
  }
  return window == root ? None : window;
}

}  // namespace

std::string frontmost_application(Connection& connection) {
  Display* display = connection.display();
  // The window may be gone by the time its properties are read.
  ErrorTrap trap(display);
  auto active = read_cardinal(display, connection.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || *active == None) return kUnknown;
  auto window = static_cast<::Window>(*active);
  std::string name = clean(application_name(display, window));
  std::string title = clean(window_title(display, window));
  if (trap.sync() || name.empty()) return kUnknown;
  if (!title.empty() && title != name) return name + " - " + title;
  return name;
}

::Window window_in_front(Connection& connection) {
  Display* display = connection.display();
  ::Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  if (focus != None && focus != PointerRoot && focus != connection.root()) return focus;
  ErrorTrap trap(display);
  if (focus != None) {
    // The focus follows the pointer (no window manager set one): the keys
    // go to the window under it.
    ::Window under = window_under_pointer(display, connection.root());
    if (!trap.sync() && under != None) return under;
  }
  auto active = read_cardinal(display, connection.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (trap.sync() || !active) return None;
  return static_cast<::Window>(*active);
}

}  // namespace x11
