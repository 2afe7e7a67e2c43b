/*
 * Keeps the fakes' records in memory: requests are logged in call order, and public fields set by
 * the test choose replies and failures. A hotkey text first passes through parse(), which files
 * its canonical form under a hash key. Registration, listing and key presses look names up by that
 * key, so a hotkey has to come from the same service's parse(). Sent events are logged under a
 * mutex; the other records have no lock.
 */
#include "support/desktop_fakes.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace test_support {

void FakeWindow::show(bool focus) {
  // Only the request tells whether focus was asked for; `focused` is left as it was.
  requests.push_back(focus ? "show focused" : "show");
  visible = true;
}

void FakeWindow::hide() {
  requests.push_back("hide");
  visible = false;
  focused = false;
  // Called last, so the handler already finds the window hidden and unfocused.
  if (page_left) page_left();
}

void FakeWindow::move(shell::Point top_left) {
  requests.push_back(fmt::format("move {},{}", top_left.x, top_left.y));
  where = top_left;
}

void FakeWindow::resize(shell::Size size) {
  requests.push_back(fmt::format("resize {}x{}", size.width, size.height));
  extent = size;
}

FakeApp::FakeApp(std::set<std::string> labels, std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {
  for (const auto& label : labels) windows_.try_emplace(label, label);
}

void FakeApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({"*", std::string(event), payload.dump()});
}

void FakeApp::emit_to(std::string_view label, std::string_view event,
                      const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({std::string(label), std::string(event), payload.dump()});
}

void FakeApp::exit(int status) {
  if (exits_for_real) {
    // _Exit does not promise to flush stdio buffers, so output still held there could be lost
    // without this.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  throw ExitRequested{status};
}

void FakeApp::run_on_main(const std::function<void()>& task) {
  ++main_loop_tasks;
  task();
}

shell::Window* FakeApp::window(std::string_view label) {
  // An attached window wins over a fake of the same label; a label found in neither map gives
  // null.
  if (auto real = attached_.find(label); real != attached_.end()) return real->second;
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

bool FakeApp::show_and_focus_window(std::string_view label) {
  shell::Window* found = window(label);
  if (found) found->show(true);
  return found != nullptr;
}

std::vector<SentEvent> FakeApp::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

errors::Result<hotkeys::Hotkey> FakeHotkeyService::parse(std::string_view text) const {
  if (text.find("Invalid") != std::string_view::npos || text.empty() || text.ends_with('+')) {
    return errors::fail(fmt::format("cannot parse {}", text));
  }
  std::string canonical(text);
  // "CmdOrCtrl" is 9 characters, so "CmdOrCtrl+Space" becomes "Control+Space" and both spellings
  // get the same key.
  if (canonical.starts_with("CmdOrCtrl+")) canonical.replace(0, 9, "Control");
  auto key = static_cast<uint32_t>(std::hash<std::string>{}(canonical));
  names_[key] = canonical;
  return hotkeys::Hotkey{0, key, key};
}

errors::Result<void> FakeHotkeyService::unregister_all() {
  // Fails before anything is cleared, so the registered hotkeys and their handler stay in force.
  if (fail_unregister) return errors::fail("Failed to unregister hotkeys");
  active_.clear();
  waiting.clear();
  handler_ = nullptr;
  return {};
}

errors::Result<void> FakeHotkeyService::register_hotkeys(std::span<const hotkeys::Registration> hotkeys,
                                                         hotkeys::Handler handler) {
  std::vector<hotkeys::Hotkey> placed;
  for (const auto& [hotkey, when_unplaced] : hotkeys) {
    if (refuse && names_[hotkey.key] == *refuse) {
      // Leaves active_ and handler_ untouched, even when earlier hotkeys in this call were
      // accepted.
      if (when_unplaced == hotkeys::WhenUnplaced::fail) return errors::fail(std::string(kRefused));
      waiting.push_back(names_[hotkey.key]);
      continue;
    }
    placed.push_back(hotkey);
  }
  active_.insert(active_.end(), placed.begin(), placed.end());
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
      // A copy, as the handler may register or unregister hotkeys and so replace handler_ while it
      // runs.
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

errors::Result<std::unique_ptr<tray::TrayIcon>> FakeTrayService::create(tray::Definition made) {
  if (fail) return errors::fail(*fail);
  auto created = std::make_unique<FakeTrayIcon>();
  created->menus.push_back(made.menu);
  created->on_menu = made.on_menu;
  // Taken before ownership goes to the caller, and valid only while the caller keeps the icon
  // alive.
  icon = created.get();
  definition = std::move(made);
  return created;
}

}  // namespace test_support
