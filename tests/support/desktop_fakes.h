// Scripted stand-ins for the shell (the running application and its windows),
// the hotkey service, the tray and the desktop services: each records what
// the desktop integration asks of it, in order, and fails where the test says.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop_services.h"
#include "platform/hotkey_service.h"
#include "platform/tray.h"
#include "shell/app.h"

namespace test_support {

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label = "") : label_(std::move(label)) {}

  std::string_view label() const override { return label_; }
  void show(bool focus) override;
  void hide() override;
  void borrow_focus() override { requests.push_back("borrow focus"); }
  void return_focus() override { requests.push_back("return focus"); }
  bool is_visible() const override { return visible; }
  bool has_focus() const override { return focused; }
  void on_page_left(std::function<void()> handler) override { page_left = handler; }
  // The user leaves the page without hiding the window: another window takes
  // the focus, the window goes to another desktop, the page is loaded again.
  void leave_page() {
    if (page_left) page_left();
  }
  std::optional<shell::Point> position() const override { return where; }
  std::optional<shell::Size> size() const override { return extent; }
  void move(shell::Point top_left) override;
  void resize(shell::Size size) override;
  void center() override { requests.push_back("center"); }
  double scale_factor() const override { return 1; }
  void minimize() override { requests.push_back("minimize"); }
  void maximize() override { requests.push_back("maximize"); }
  void unmaximize() override { requests.push_back("unmaximize"); }
  bool is_maximized() const override { return false; }
  void start_dragging() override { requests.push_back("start dragging"); }
  void on_close_requested(std::function<bool()> keep_open) override { close_handler = keep_open; }
  void request_close() override {
    requests.push_back("close");
    if (!close_handler || !close_handler()) hide();
  }

  // What the window system reports; a move or resize applies at once.
  std::optional<shell::Point> where = shell::Point{};
  std::optional<shell::Size> extent = shell::Size{};
  bool visible = false;
  bool focused = false;

  // "show", "show focused", "hide", "move 570,740", "resize 300x80",
  // "borrow focus", ...
  std::vector<std::string> requests;
  std::function<bool()> close_handler;
  std::function<void()> page_left;

 private:
  std::string label_;
};

struct SentEvent {
  std::string target;  // "*" for every page
  std::string event;
  std::string payload;  // JSON text

  bool operator==(const SentEvent&) const = default;
};

// What App::exit throws here, for the test to catch.
struct ExitRequested {
  int status;
};

// The running application with windows of the given labels, monitors and a
// pointer set by the test; main-loop work runs at once, on the caller's thread.
class FakeApp final : public shell::App {
 public:
  explicit FakeApp(std::set<std::string> labels = {"settings", "recorder"},
                   std::vector<std::string> arguments = {"/usr/bin/tarnwick"});

  shell::StateStore& state() override { return state_; }
  const shell::AppContext& context() const override { return context_; }
  const std::vector<std::string>& args() const override { return arguments_; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  void post(std::function<void()> task) override { task(); }
  void run_on_main(const std::function<void()>& task) override;
  bool on_main_thread() const override { return true; }
  shell::Window* window(std::string_view label) override;
  std::vector<shell::Monitor> monitors() override { return monitor_list; }
  std::optional<shell::Point> pointer_position() override { return pointer; }
  shell::ThreadPool& workers() override { return workers_; }
  // Throws ExitRequested, or ends the process when `exits_for_real`.
  [[noreturn]] void exit(int status) override;
  std::string restart() override { throw ExitRequested{-1}; }
  bool show_and_focus_window(std::string_view label) override;
  void activate_app() override {}

  // A window of the test's own (a real one) under its label, in place of
  // a fake one.
  void attach(shell::Window& window) { attached_[std::string(window.label())] = &window; }

  std::vector<SentEvent> sent() const;
  FakeWindow& settings() { return windows_.at("settings"); }
  FakeWindow& recorder() { return windows_.at("recorder"); }

  std::vector<shell::Monitor> monitor_list;
  std::optional<shell::Point> pointer;
  // For a test run in a process of its own, whose exit status is checked.
  bool exits_for_real = false;
  // How many tasks went to the main loop.
  int main_loop_tasks = 0;

 private:
  shell::StateStore state_;
  shell::AppContext context_;
  std::vector<std::string> arguments_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<std::string, shell::Window*, std::less<>> attached_;
  shell::ThreadPool workers_{"fake-workers", 1};
  mutable std::mutex mutex_;
  std::vector<SentEvent> sent_;
};

// Parses "Mod+...+Key" texts: "CmdOrCtrl" and "Control" are one modifier, a
// text holding "Invalid" or ending in "+" does not parse. Combinations are
// told apart by their canonical text.
class FakeHotkeyService final : public hotkeys::HotkeyService {
 public:
  errors::Result<hotkeys::Hotkey> parse(std::string_view text) const override;
  errors::Result<void> unregister_all() override;
  errors::Result<void> register_hotkeys(std::span<const hotkeys::Registration> hotkeys,
                                        hotkeys::Handler handler) override;

  // The canonical texts of the registered combinations, in registration order.
  std::vector<std::string> active() const;
  // Presses and releases a combination as the user would; false when it is
  // not registered.
  bool press(std::string_view text);
  bool release(std::string_view text);
  // Answers `unlocked` for any key.
  std::optional<std::string> without_caps_lock(std::string_view, std::string_view, bool) const override {
    return unlocked;
  }

  // This combination is taken: registering it fails with kRefused, or, for
  // a hotkey that is to wait, leaves it in `waiting`.
  std::optional<std::string> refuse;
  std::vector<std::string> waiting;
  bool fail_unregister = false;
  std::optional<std::string> unlocked;
  static constexpr std::string_view kRefused = "Failed to register hotkey: already taken";

 private:
  std::vector<hotkeys::Hotkey> active_;
  hotkeys::Handler handler_;
  mutable std::map<uint32_t, std::string> names_;
};

class FakeTrayIcon final : public tray::TrayIcon {
 public:
  errors::Result<void> set_menu(const std::vector<tray::MenuEntry>& menu) override;
  bool host_present() const override { return has_host; }
  void on_host_missing(std::function<void()> callback) override { missing = callback; }

  std::vector<std::vector<tray::MenuEntry>> menus;  // every menu set, the first at creation
  bool fail_set_menu = false;
  bool has_host = true;
  std::function<void()> missing;
  std::function<void(std::string_view)> on_menu;
};

class FakeTrayService final : public tray::TrayService {
 public:
  errors::Result<std::unique_ptr<tray::TrayIcon>> create(tray::Definition definition) override;

  std::optional<std::string> fail;
  FakeTrayIcon* icon = nullptr;  // the one made last, owned by the caller
  std::optional<tray::Definition> definition;
};

class FakeDesktopServices final : public desktop_services::DesktopServices {
 public:
  void paste(Pasted done) override {
    ++pastes;
    done(desktop_services::ClipboardAfterPaste::pasted_content);
  }
  std::string frontmost_application() override { return "Gedit - notes.txt"; }
  bool can_post_keys() override { return true; }
  void open_sound_settings() override { ++sound_settings_opened; }
  void keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point) override { ++clipboards_kept; }

  int pastes = 0;
  int clipboards_kept = 0;
  int sound_settings_opened = 0;
};

}  // namespace test_support
