#include "support/desktop_fakes.h"

#include <fmt/format.h>

#include <functional>

namespace test_support {

void FakeWindow::set_size(double width, double height) {
  requests.push_back(fmt::format("size {}x{}", width, height));
  double s = scale.value_or(1.0);
  size = windows::PhysicalSize{static_cast<uint32_t>(width * s), static_cast<uint32_t>(height * s)};
}

void FakeWindow::set_position(double x, double y) {
  requests.push_back(fmt::format("position {},{}", x, y));
  double s = scale.value_or(1.0);
  position = windows::PhysicalPosition{static_cast<int32_t>(x * s), static_cast<int32_t>(y * s)};
}

FakeShell::FakeShell(std::set<std::string> labels) {
  for (const auto& label : labels) windows_[label];
}

windows::Window* FakeShell::window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

void FakeShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({"*", std::string(event), payload.dump()});
}

void FakeShell::emit_to(std::string_view label, std::string_view event,
                        const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({std::string(label), std::string(event), payload.dump()});
}

std::vector<SentEvent> FakeShell::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

errors::Result<hotkeys::Hotkey> FakeHotkeyService::parse(std::string_view text) const {
  if (text.find("Invalid") != std::string_view::npos || text.empty() || text.ends_with('+')) {
    return errors::fail(fmt::format("cannot parse {}", text));
  }
  std::string canonical(text);
  if (canonical.starts_with("CmdOrCtrl+")) canonical.replace(0, 9, "Control");
  auto key = static_cast<uint32_t>(std::hash<std::string>{}(canonical));
  names_[key] = canonical;
  return hotkeys::Hotkey{0, key, key};
}

errors::Result<void> FakeHotkeyService::unregister_all() {
  if (fail_unregister) return errors::fail("Failed to unregister hotkeys");
  active_.clear();
  handler_ = nullptr;
  return {};
}

errors::Result<void> FakeHotkeyService::register_hotkeys(std::span<const hotkeys::Hotkey> hotkeys,
                                                         hotkeys::Handler handler) {
  for (const auto& hotkey : hotkeys) {
    if (refuse && names_[hotkey.key] == *refuse) return errors::fail(std::string(kRefused));
  }
  active_.insert(active_.end(), hotkeys.begin(), hotkeys.end());
  handler_ = std::move(handler);
  return {};
}

std::vector<std::string> FakeHotkeyService::active() const {
  std::vector<std::string> names;
  for (const auto& hotkey : active_) names.push_back(names_[hotkey.key]);
  return names;
}

bool FakeHotkeyService::press(std::string_view text) {
  for (const auto& hotkey : active_) {
    if (names_[hotkey.key] == text) {
      hotkeys::Handler handler = handler_;
      handler(hotkey, hotkeys::KeyState::pressed);
      return true;
    }
  }
  return false;
}

bool FakeHotkeyService::release(std::string_view text) {
  for (const auto& hotkey : active_) {
    if (names_[hotkey.key] == text) {
      handler_(hotkey, hotkeys::KeyState::released);
      return true;
    }
  }
  return false;
}

errors::Result<void> FakeTrayIcon::set_menu(const std::vector<tray::MenuEntry>& menu) {
  if (fail_set_menu) return errors::fail("menu refused");
  menus.push_back(menu);
  return {};
}

errors::Result<std::unique_ptr<tray::TrayIcon>> FakeTrayService::create(tray::Spec made) {
  if (fail) return errors::fail(*fail);
  auto created = std::make_unique<FakeTrayIcon>();
  created->menus.push_back(made.menu);
  created->on_menu = made.on_menu;
  icon = created.get();
  spec = std::move(made);
  return created;
}

}  // namespace test_support
