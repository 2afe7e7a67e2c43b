#include "support/x11/x_session.h"

#include "platform/linux/x11/connection.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace test_support {

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void run_main_loop_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  run_main_loop_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration * 2);
}

void init_gtk() {
  // No accessibility bus daemons left behind.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  static const bool initialised = gtk_init_check(nullptr, nullptr);
  if (!initialised) throw std::runtime_error("GTK cannot open the display");
}

namespace {

// Up to `count` 32-bit items of a window's property (windows, cardinals);
// none when it is not there.
std::vector<unsigned long> read_longs(Display* display, Window window, const char* name, Atom type, long count) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, count, False, type, &actual_type,
                         &format, &items, &after, &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + items);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace

XClient::XClient() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("no X display");
}

XClient::~XClient() { XCloseDisplay(display_); }

KeyCode XClient::keycode(const char* name) const {
  std::string_view text(name);
  if (!text.starts_with('<') || !text.ends_with('>')) return XKeysymToKeycode(display_, XStringToKeysym(name));
  text = text.substr(1, text.size() - 2);
  XkbDescPtr keyboard = XkbGetMap(display_, 0, XkbUseCoreKbd);
  if (!keyboard) return 0;
  if (XkbGetNames(display_, XkbKeyNamesMask, keyboard) != Success) {
    XkbFreeKeyboard(keyboard, 0, True);
    return 0;
  }
  KeyCode found = 0;
  for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code && !found; ++keycode) {
    const char* key_name = keyboard->names->keys[keycode].name;
    if (std::string_view(key_name, strnlen(key_name, XkbKeyNameLength)) == text) found = keycode;
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return found;
}

void XClient::lock_group(int group) {
  XkbLockGroup(display_, XkbUseCoreKbd, group);
  XSync(display_, False);
}

void XClient::press(const char* keysym_name) {
  XTestFakeKeyEvent(display_, keycode(keysym_name), True, CurrentTime);
  XSync(display_, False);
}

void XClient::release(const char* keysym_name) {
  XTestFakeKeyEvent(display_, keycode(keysym_name), False, CurrentTime);
  XSync(display_, False);
}

void XClient::tap(const std::vector<const char*>& keysym_names) {
  for (const char* name : keysym_names) press(name);
  for (auto name = keysym_names.rbegin(); name != keysym_names.rend(); ++name) release(*name);
}

KeysHeldUntilLetGo::KeysHeldUntilLetGo(const std::vector<const char*>& keysym_names) {
  for (const char* name : keysym_names) {
    x_.press(name);
    keys_.push_back(x_.keycode(name));
  }
  watcher_ = std::thread([this] { watch(); });
}

KeysHeldUntilLetGo::~KeysHeldUntilLetGo() {
  stop_ = true;
  watcher_.join();
}

void KeysHeldUntilLetGo::watch() {
  bool one_let_go = false;
  while (!stop_ && !one_let_go) {
    char down[32] = {};
    XQueryKeymap(x_.display(), down);
    one_let_go = std::ranges::any_of(keys_, [&](KeyCode key) { return !(down[key / 8] & (1 << (key % 8))); });
  }
  for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
    XTestFakeKeyEvent(x_.display(), *key, False, CurrentTime);
  }
  XSync(x_.display(), False);
  let_go_ = one_let_go;
}

bool KeysHeldUntilLetGo::wait(std::chrono::milliseconds timeout) {
  return run_main_loop_until([&] { return let_go_.load(); }, timeout);
}

namespace {
bool grab_refused = false;
}  // namespace

bool XClient::grab_key(const char* keysym_name, unsigned int modifiers) {
  XSync(display_, False);
  grab_refused = false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
    grab_refused = true;
    return 0;
  });
  XGrabKey(display_, keycode(keysym_name), modifiers, root(), False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  XSetErrorHandler(previous);
  return !grab_refused;
}

void XClient::ungrab_keys() {
  XUngrabKey(display_, AnyKey, AnyModifier, root());
  XSync(display_, False);
}

std::vector<KeyCode> XClient::keys_down() const {
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  std::vector<KeyCode> down;
  for (int keycode = 8; keycode < 256; ++keycode) {
    if (keys[keycode / 8] & (1 << (keycode % 8))) down.push_back(static_cast<KeyCode>(keycode));
  }
  return down;
}

void XClient::point_into(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, root(), 0, 0, &left, &top, &child);
  XTestFakeMotionEvent(display_, -1, left + attributes.width / 2, top + attributes.height / 2, CurrentTime);
  XSync(display_, False);
}

void XClient::click() {
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

bool XClient::focus_within(Window window) const {
  Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display_, &focus, &revert_to);
  for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth) {
    if (focus == window) return true;
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, focus, &root_return, &parent, &children, &count)) return false;
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

std::optional<Window> XClient::active_window() const {
  auto active = read_longs(display_, root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  if (active.empty() || active[0] == None) return std::nullopt;
  return active[0];
}

void XClient::ask_window_manager(Window window, const char* message, long first, long second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, message, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
}

bool XClient::activate(Window window) {
  // From a pager (2): the user's own choice.
  ask_window_manager(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  return run_main_loop_until([&] { return active_window() == window; });
}

void XClient::move_to_desktop(Window window, long desktop) {
  ask_window_manager(window, "_NET_WM_DESKTOP", desktop, 2);
}

void XClient::show_desktop(long desktop) { ask_window_manager(root(), "_NET_CURRENT_DESKTOP", desktop, CurrentTime); }

namespace {

// Starts a program apart from the test: in a session of its own, with no
// pipe of the test's, so that it may outlive the test (a window manager that
// stays on the display) without holding up whoever waits for its output.
pid_t start_apart(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  int null = open("/dev/null", O_RDWR);
  for (int fd : {0, 1, 2}) dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  execvp(argv[0], argv.data());
  _exit(127);
}

bool child_of_root(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
  bool found = std::find(children, children + count, window) != children + count;
  if (children) XFree(children);
  return found;
}

}  // namespace

namespace {

// The openbox that the last replacement put back, a child of ours, while it
// runs: the next replacement ends it.
pid_t restored_openbox = -1;

// Ends a child of ours that holds on, and reaps it.
void end_child(pid_t& pid) {
  if (pid <= 0) return;
  if (waitpid(pid, nullptr, WNOHANG) == 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

OtherWindowManager::OtherWindowManager(const std::vector<std::string>& command)
    : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("no X display");
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", "_XSETROOT_ID"}) {
    bool set = !read_longs(display_, DefaultRootWindow(display_), name, AnyPropertyType, 1).empty();
    wallpaper_set_before_.emplace_back(XInternAtom(display_, name, False), set);
  }
  running_ = take_screen(restored_openbox);
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  if (command.empty() || !running_) return;
  running_ = start_on_free_screen(command, pid_);
}

OtherWindowManager::~OtherWindowManager() {
  take_screen(pid_);
  forget_wallpaper();
  start_on_free_screen({"openbox", "--sm-disable"}, restored_openbox);
  // The other manager's panels (IceWM's task bar) are gone from the screen
  // once openbox gives the whole of it to windows again.
  wait_until([&] { return whole_screen_for_windows(); });
  XCloseDisplay(display_);
}

bool OtherWindowManager::take_screen(pid_t& holder) {
  // The ICCCM way to take a screen over: the manager that holds its
  // selection gives up and ends once another client owns it.
  char name[16];
  std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(display_));
  if (!selection_owner_) {
    selection_owner_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  }
  XSetSelectionOwner(display_, XInternAtom(display_, name, False), selection_owner_, CurrentTime);
  XSync(display_, False);
  // Gone once it has let go of the screen's redirection, which it does only
  // as it ends. One of ours that holds on (openbox was seen to, for ten
  // seconds) is ended.
  bool free = wait_until([&] { return screen_free(); }, std::chrono::seconds(holder > 0 ? 2 : 10));
  if (!free && holder > 0) {
    end_child(holder);
    free = wait_until([&] { return screen_free(); });
  }
  end_child(holder);
  for (const char* property : {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK"}) {
    XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, property, False));
  }
  XSync(display_, False);
  return free;
}

void OtherWindowManager::forget_wallpaper() {
  // A manager that sets a wallpaper (awesome) names its pixmap on the root,
  // and the pixmap goes when the manager ends: the compositor would then draw
  // the desktop black under every later window, translucent ones included.
  for (const auto& [property, set_before] : wallpaper_set_before_) {
    if (!set_before) XDeleteProperty(display_, DefaultRootWindow(display_), property);
  }
  XSync(display_, False);
}

bool OtherWindowManager::start_on_free_screen(const std::vector<std::string>& command, pid_t& pid) {
  // Started on a screen nobody holds: one that takes a screen over itself
  // may find the one before still letting go of it once that one has given
  // up the selection (awesome then ends at once).
  XDestroyWindow(display_, std::exchange(selection_owner_, 0));
  XSync(display_, False);
  pid = start_apart(command);
  return wait_until([&] { return manager_window() != None; }) && wait_until([&] { return manages_windows(); });
}

bool OtherWindowManager::manages_windows() const {
  // A manager names itself early in its start, before it takes windows on:
  // up once it has taken on a window of ours.
  Window probe = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XMapWindow(display_, probe);
  XSync(display_, False);
  bool managed = false;
  for (int tries = 0; tries < 50 && !managed; ++tries) {
    managed = !read_longs(display_, probe, "WM_STATE", XInternAtom(display_, "WM_STATE", False), 1).empty();
    if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XDestroyWindow(display_, probe);
  XSync(display_, False);
  return managed;
}

bool OtherWindowManager::whole_screen_for_windows() const {
  auto area = read_longs(display_, DefaultRootWindow(display_), "_NET_WORKAREA", XA_CARDINAL, 4);
  const auto width = static_cast<unsigned long>(DisplayWidth(display_, DefaultScreen(display_)));
  const auto height = static_cast<unsigned long>(DisplayHeight(display_, DefaultScreen(display_)));
  return area == std::vector<unsigned long>{0, 0, width, height};
}

Window OtherWindowManager::manager_window() const {
  // The windows asked about may go at any moment: their errors are ignored.
  x11::ErrorTrap trap(display_);
  auto named_by = [&](Window on) -> Window {
    auto check = read_longs(display_, on, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
    return check.empty() ? 0 : check[0];
  };
  // The manager's window names itself too, once it is up (a window left
  // behind by one that ended is gone).
  Window window = named_by(DefaultRootWindow(display_));
  return window && child_of_root(display_, window) && named_by(window) == window ? window : 0;
}

bool OtherWindowManager::screen_free() const {
  // Only one client at a time may redirect the root window's children: the
  // one that does is the window manager.
  x11::ErrorTrap trap(display_);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask);
  if (trap.sync()) return false;
  XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
  trap.sync();
  return true;
}

bool OtherWindowManager::wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ReportingProgram::ReportingProgram(const char* program, const std::vector<std::string>& args, const std::string& ready,
                                   bool errors_too) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setenv("NO_AT_BRIDGE", "1", 1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (errors_too) dup2(out[1], 2);
    execvp(program, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  auto said = wait_for_prefix(ready, std::chrono::seconds(10));
  if (!said) {
    end();
    throw std::runtime_error(std::string(program) + " did not start");
  }
  ready_line_ = *said;
}

ReportingProgram::~ReportingProgram() { end(); }

void ReportingProgram::end() {
  if (pid_ < 0) return;
  close(to_child_);
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);
  waitpid(pid_, nullptr, 0);
  close(from_child_);
  pid_ = -1;
}

void ReportingProgram::suspend() { kill(pid_, SIGSTOP); }

void ReportingProgram::resume() { kill(pid_, SIGCONT); }

void ReportingProgram::send(const std::string& command) {
  std::string line = command + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("the program does not listen");
  }
}

std::optional<std::string> ReportingProgram::next_line(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Only what came since the last look: a line may be megabytes long.
    if (auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      lines.push_back(line);
      return line;
    }
    scanned_ = buffer_.size();
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    g_main_context_iteration(nullptr, FALSE);
    pollfd ready{from_child_, POLLIN, 0};
    if (poll(&ready, 1, 2) > 0) {
      char chunk[65536];
      ssize_t got = read(from_child_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
}

std::optional<std::string> ReportingProgram::wait_for(const std::function<bool(const std::string&)>& wanted,
                                                      std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = next_line(deadline)) {
    if (wanted(*line)) return line;
  }
  return std::nullopt;
}

std::optional<std::string> ReportingProgram::wait_for_prefix(const std::string& prefix,
                                                             std::chrono::milliseconds timeout) {
  return wait_for([&](const std::string& line) { return line.starts_with(prefix); }, timeout);
}

TextField::TextField(const std::string& title)
    : ReportingProgram(TARNWICK_TEXT_FIELD_PROGRAM, {title}, "ready "),
      window_(std::stoul(ready_line().substr(6))) {}

ClipboardPeer::ClipboardPeer(const std::vector<std::string>& args)
    : ReportingProgram(TARNWICK_CLIPBOARD_PEER_PROGRAM, args, "ready") {}

namespace {

Window clipboard_owner() {
  XClient x;
  return XGetSelectionOwner(x.display(), XInternAtom(x.display(), "CLIPBOARD", False));
}

}  // namespace

XclipInput::XclipInput(const std::string& text)
    : file(std::string(g_get_tmp_dir()) + "/tarnwick-xclip-XXXXXX"), owner_before(clipboard_owner()) {
  const int fd = mkstemp(file.data());
  if (fd < 0) throw std::runtime_error("no file for xclip's text");
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    unlink(file.c_str());
    throw std::runtime_error("xclip's text not written");
  }
}

XclipInput::~XclipInput() { unlink(file.c_str()); }

// With -quiet it stays in the foreground, and says on its standard error
// that it waits for requests, which may come before it owns the clipboard.
Xclip::Xclip(const std::string& text)
    : XclipInput(text),
      ReportingProgram("xclip", {"-quiet", "-selection", "clipboard", "-i", file}, "Waiting for selection requests",
                       /*errors_too=*/true) {
  if (!run_main_loop_until([&] { return clipboard_owner() != owner_before; })) {
    throw std::runtime_error("xclip does not own the clipboard");
  }
}

}  // namespace test_support
