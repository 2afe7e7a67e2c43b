// What the tests of the X11 desktop services need of the display: a second X
// client (the test's own connection) that types through XTEST, takes key
// grabs and reads window properties; another program with a focused text
// field; and waiting on the main loop, which must keep running meanwhile (the
// clipboard owner answers from it).
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// Runs the default main context until `done` holds or the time is up; true
// when it holds.
bool run_main_loop_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the main context for a while.
void run_main_loop_for(std::chrono::milliseconds duration);

// Initialises GTK once for the test program.
void init_gtk();

class XClient {
 public:
  XClient();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // The key of a keysym name ("q", the lowest key that has it in any group)
  // or of an XKB key name in angle brackets ("<AD01>", the key where a US
  // keyboard has Q).
  KeyCode keycode(const char* name) const;
  // Locks the keyboard's group (the layout of "us,de" that is on: 0 or 1),
  // as the user's switch of layout does; XTEST presses keep it.
  void lock_group(int group);
  // Presses or releases the key through XTEST and waits for the server.
  void press(const char* keysym_name);
  void release(const char* keysym_name);
  // Presses the keys in order, then releases them in reverse order.
  void tap(const std::vector<const char*>& keysym_names);
  // Takes a passive grab of the key with exactly these modifiers, as another
  // program would; false when a client holds it already.
  bool grab_key(const char* keysym_name, unsigned int modifiers);
  void ungrab_keys();
  // Moves the pointer through XTEST to the middle of the window, and clicks
  // the first button where it is.
  void point_into(Window window);
  void click();
  // The keys the server holds down now.
  std::vector<KeyCode> keys_down() const;

  // Whether the keyboard focus is on the window or inside it (a toolkit
  // focuses a hidden child of its own).
  bool focus_within(Window window) const;
  // The window the window manager reports active, or none.
  std::optional<Window> active_window() const;
  // Asks the window manager to activate the window and waits until it has.
  bool activate(Window window);
  // Asks the window manager to put the window on a desktop (counted from 0),
  // or to show a desktop, as a pager does.
  void move_to_desktop(Window window, long desktop);
  void show_desktop(long desktop);

 private:
  // An EWMH request of a pager to the window manager about `window`.
  void ask_window_manager(Window window, const char* message, long first, long second = 0);

  Display* display_;
};

// Keys held through XTEST by another client, as a key macro, an on-screen
// keyboard or a remote desktop holds them, let go of as soon as another client
// has let go of one of them (the paste does): a thread on a connection of its
// own watches the server's keys meanwhile, so its releases come within a
// moment and find keys already up. Whatever happened, it holds nothing once
// this goes.
class KeysHeldUntilLetGo {
 public:
  explicit KeysHeldUntilLetGo(const std::vector<const char*>& keysym_names);
  ~KeysHeldUntilLetGo();
  KeysHeldUntilLetGo(const KeysHeldUntilLetGo&) = delete;
  KeysHeldUntilLetGo& operator=(const KeysHeldUntilLetGo&) = delete;

  // Whether it has let go of its keys, another client having let go of one of
  // them first, within the time; the main loop runs meanwhile.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  void watch();

  XClient x_;  // used by the thread alone once it runs
  std::vector<KeyCode> keys_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> let_go_{false};
  std::thread watcher_;
};

// The display's window manager replaced for the life of this object by
// another one, started with `command` once the session's has given up the
// screen, or, with no command, by none at all: the focus then follows
// the pointer and no window is named active. The session's own (openbox)
// comes back afterwards. Tests that use it take turns on the display.
class OtherWindowManager {
 public:
  explicit OtherWindowManager(const std::vector<std::string>& command);
  ~OtherWindowManager();
  OtherWindowManager(const OtherWindowManager&) = delete;
  OtherWindowManager& operator=(const OtherWindowManager&) = delete;

  // Whether it has taken over the screen.
  bool running() const { return running_; }

 private:
  // Takes the screen from the manager that holds it, ending `holder`, a
  // child of ours, if it holds on; whether the screen is free.
  bool take_screen(pid_t& holder);
  // Starts a manager as our child `pid`; whether it has taken the screen.
  bool start_on_free_screen(const std::vector<std::string>& command, pid_t& pid);
  // Takes the wallpaper the other manager set off the root.
  void forget_wallpaper();
  // The window by which the running manager names itself, or none.
  Window manager_window() const;
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::seconds timeout = std::chrono::seconds(10));
  // Whether no window manager holds the screen now.
  bool screen_free() const;
  // Whether the running manager takes on new windows (within a second).
  bool manages_windows() const;
  // Whether the running manager gives windows the whole screen (no panel's
  // strut left).
  bool whole_screen_for_windows() const;

  Display* display_;
  pid_t pid_ = -1;
  // With no manager: the window that holds the screen's manager selection.
  Window selection_owner_ = 0;
  bool running_ = false;
  // The root's wallpaper properties, each with whether it was set before
  // the other manager started.
  std::vector<std::pair<Atom, bool>> wallpaper_set_before_;
};

// Another program of the test's, started with a pipe each way: it reports
// lines on its standard output and may take commands on its standard input.
// Started once it has said a line that begins with `ready`; ended when this
// goes.
class ReportingProgram {
 public:
  // `program` is looked for on the PATH when it names no folder. With
  // `errors_too`, what it writes to its standard error counts as reported.
  ReportingProgram(const char* program, const std::vector<std::string>& args, const std::string& ready,
                   bool errors_too = false);
  virtual ~ReportingProgram();
  ReportingProgram(const ReportingProgram&) = delete;
  ReportingProgram& operator=(const ReportingProgram&) = delete;

  void send(const std::string& command);
  // Stops the program (SIGSTOP) and lets it go on, as a busy application
  // answers nothing meanwhile and catches up afterwards.
  void suspend();
  void resume();
  // The next line it reports that satisfies `wanted`, or none when none comes
  // in time; the main loop runs while waiting. Lines read on the way are kept
  // in `lines`.
  std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& wanted,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<std::string> wait_for_prefix(const std::string& prefix,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::vector<std::string> lines;

 protected:
  // The line that said it was ready.
  const std::string& ready_line() const { return ready_line_; }

 private:
  std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline);
  void end();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  size_t scanned_ = 0;  // how much of the buffer holds no line's end
  std::string ready_line_;
};

// The text-field program, started and ready (focused).
class TextField : public ReportingProgram {
 public:
  explicit TextField(const std::string& title = "Text field");
  Window window() const { return window_; }

 private:
  Window window_ = 0;
};

// Another client of the clipboard (x11_clipboard_peer): "poll MS", "manager",
// "manager refuse", "own TEXT" or "own-in-parts PARTS MS TEXT [AHEAD]".
class ClipboardPeer : public ReportingProgram {
 public:
  explicit ClipboardPeer(const std::vector<std::string>& args);
};

// What xclip starts from: its text in a file (removed with this), and the
// clipboard's owner before it.
struct XclipInput {
  explicit XclipInput(const std::string& text);
  ~XclipInput();
  XclipInput(const XclipInput&) = delete;
  XclipInput& operator=(const XclipInput&) = delete;
  std::string file;
  Window owner_before;
};

// xclip, the usual way to put a command's output on the clipboard, owning it
// with `text`: it serves one requestor at a time, a long text in parts of
// 1 MiB, and drops every request that comes meanwhile. Started once it owns
// the clipboard.
class Xclip : private XclipInput, public ReportingProgram {
 public:
  explicit Xclip(const std::string& text);
};

}  // namespace test_support
