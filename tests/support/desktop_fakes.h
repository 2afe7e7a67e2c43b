// Scripted stand-ins for the shell, its windows, the hotkey service, the tray
// and the desktop services: each records what the desktop integration asks of
// it, in order, and fails where the test says.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/shell_access.h"
#include "platform/desktop_services.h"
#include "platform/hotkey_service.h"
#include "platform/tray.h"

namespace test_support {

class FakeWindow final : public windows::Window {
 public:
  void show() override { requests.push_back("show"); }
  void hide() override { requests.push_back("hide"); }
  void present() override { requests.push_back("present"); }
  void center() override { requests.push_back("center"); }
  void set_size(double width, double height) override;
  void set_position(double x, double y) override;
  std::optional<double> scale_factor() const override { return scale; }
  std::optional<windows::PhysicalPosition> outer_position() const override { return position; }
  std::optional<windows::PhysicalSize> outer_size() const override { return size; }
  std::optional<std::vector<windows::Monitor>> monitors() const override { return monitor_list; }
  std::optional<windows::Monitor> primary_monitor() const override { return primary; }
  std::optional<windows::Point> pointer_position() const override { return pointer; }
  void on_close_requested(std::function<bool()> handler) override { close_handler = handler; }

  // What the window system reports; a set_size or set_position moves it at
  // once (in physical pixels, with `scale`).
  std::optional<double> scale = 1.0;
  std::optional<windows::PhysicalPosition> position = windows::PhysicalPosition{};
  std::optional<windows::PhysicalSize> size = windows::PhysicalSize{};
  std::optional<std::vector<windows::Monitor>> monitor_list = std::vector<windows::Monitor>{};
  std::optional<windows::Monitor> primary;
  std::optional<windows::Point> pointer;

  std::vector<std::string> requests;
  std::function<bool()> close_handler;
};

struct SentEvent {
  std::string target;  // "*" for every page
  std::string event;
  std::string payload;  // JSON text

  bool operator==(const SentEvent&) const = default;
};

class FakeShell final : public desktop::Shell {
 public:
  explicit FakeShell(std::set<std::string> labels = {"settings", "recorder"});

  windows::Window* window(std::string_view label) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  void exit(int status) override { exit_status = status; }

  std::vector<SentEvent> sent() const;
  FakeWindow& settings() { return windows_.at("settings"); }
  FakeWindow& recorder() { return windows_.at("recorder"); }

  std::optional<int> exit_status;

 private:
  std::map<std::string, FakeWindow, std::less<>> windows_;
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
  errors::Result<void> register_hotkeys(std::span<const hotkeys::Hotkey> hotkeys,
                                        hotkeys::Handler handler) override;

  // The canonical texts of the registered combinations, in registration order.
  std::vector<std::string> active() const;
  // Presses and releases a combination as the user would; false when it is
  // not registered.
  bool press(std::string_view text);
  bool release(std::string_view text);

  // Registering a set holding this combination fails with kRefused.
  std::optional<std::string> refuse;
  bool fail_unregister = false;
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
  errors::Result<std::unique_ptr<tray::TrayIcon>> create(tray::Spec spec) override;

  std::optional<std::string> fail;
  FakeTrayIcon* icon = nullptr;  // the one made last, owned by the caller
  std::optional<tray::Spec> spec;
};

class FakeDesktopServices final : public desktop_services::DesktopServices {
 public:
  errors::Result<void> paste() override {
    ++pastes;
    return {};
  }
  std::string frontmost_application() override { return "Gedit - notes.txt"; }
  bool can_post_keys() override { return true; }
  void open_sound_settings() override { ++sound_settings_opened; }

  int pastes = 0;
  int sound_settings_opened = 0;
};

}  // namespace test_support
