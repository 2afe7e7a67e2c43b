/*
 * Carries out the desktop side of the page commands: hotkeys, recorder window, tray, paste and
 * permission checks. Calls arrive on whichever thread runs the command, and on_main takes most of
 * them to the main loop and brings the answer back. The exceptions are the hotkey state reset, the
 * microphone check, and the clipboard step at a quit, which waits only until a deadline. Hotkey
 * capture and paste are linked through the suspended state of hotkeys_.
 */
#include "app/desktop/desktop.h"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/desktop/hotkey_state.h"
#include "app/desktop/recorder_window.h"
#include "app/desktop/settings_window.h"
#include "app_config/configuration.h"
#include "core/log.h"
#include "platform/audio_input.h"
#include "platform/audio_input_thread.h"

namespace desktop {
namespace {

// Whether keys sent now would reach a page of the program.
bool own_window_has_focus(shell::App& app) {
  for (std::string_view label : {app_config::kSettingsWindow, app_config::kRecorderWindow}) {
    shell::Window* window = app.window(label);
    // A window that does not exist counts as not focused.
    if (window && window->has_focus()) return true;
  }
  return false;
}

}  // namespace

// Members initialise in declaration order, so services_ must be declared before hotkeys_, which is
// built from it; the parameter has been moved from by then.
Desktop::Desktop(shell::App& app, Services services)
    : app_(app),
      services_(std::move(services)),
      hotkeys_(services_.hotkeys, app, app.state(), services_.spawn) {}

// The work captures the caller's locals by reference, so this relies on run_on_main returning only
// once the work has run.
template <class Work>
auto Desktop::on_main(Work&& work) -> decltype(work()) {
  if constexpr (std::is_void_v<decltype(work())>) {
    app_.run_on_main(work);
  } else {
    // An optional needs no default constructor of the answer type. An empty inner optional, as
    // from key_without_caps_lock, still counts as an answer.
    std::optional<decltype(work())> answer;
    app_.run_on_main([&] { answer.emplace(work()); });
    return std::move(*answer);
  }
}

errors::Result<void> Desktop::setup(const SetupSteps& steps) {
  return run_setup_step(steps, {app_, hotkeys_, tray_, services_.trays});
}

void Desktop::reset_hotkey_state() {
  // Runs on the calling thread, and does nothing while no HotkeyState is registered. The qualified
  // name picks the free function over this method.
  if (HotkeyState* state = app_.state().get<HotkeyState>()) desktop::reset_hotkey_state(*state);
}

errors::Result<void> Desktop::update_hotkey(const std::string& new_hotkey) {
  return on_main([&] { return hotkeys_.update_hotkey(new_hotkey); });
}

errors::Result<void> Desktop::update_paste_hotkey(const std::string& new_paste_hotkey) {
  return on_main([&] { return hotkeys_.update_paste_hotkey(new_paste_hotkey); });
}

std::optional<std::string> Desktop::key_without_caps_lock(const std::string& code, const std::string& key,
                                                          bool shift) {
  return on_main([&] { return services_.hotkeys.without_caps_lock(code, key, shift); });
}

void Desktop::begin_hotkey_capture() {
  on_main([&] { begin_hotkey_capture_in_settings_page(app_, hotkeys_); });
}

void Desktop::end_hotkey_capture() {
  on_main([&] { hotkeys_.resume(); });
}

void Desktop::show_recorder() {
  on_main([&] { desktop::show_recorder(app_); });
}

void Desktop::hide_recorder() {
  on_main([&] { desktop::hide_recorder(app_); });
}

void Desktop::resize_recorder(double height) {
  on_main([&] { desktop::resize_recorder(app_, height); });
}

void Desktop::take_recorder_focus() {
  on_main([&] { desktop::take_recorder_focus(app_); });
}

void Desktop::return_recorder_focus() {
  on_main([&] { desktop::return_recorder_focus(app_); });
}

void Desktop::update_tray_language(const app::TrayTexts& texts) {
  on_main([&] { tray_.update_language(texts); });
}

void Desktop::simulate_paste(desktop_services::DesktopServices::Pasted done) {
  on_main([&] {
    // Keys sent during a capture would land in the program's own page. The refusal goes through
    // `done`, so the caller still gets its one answer.
    if (hotkeys_.suspended() && own_window_has_focus(app_)) {
      logging::line(fmt::format("[paste] {}", kPasteKeptFromCapture));
      return done(errors::fail(std::string(kPasteKeptFromCapture)));
    }
    // Focus goes back before the paste, so that the keys do not go to the recorder.
    desktop::return_recorder_focus(app_);
    services_.session.paste(std::move(done));
  });
}

std::string Desktop::check_microphone_permission() {
  auto has_device = audio_input::calls().run<bool>(
      [&input = audio_input::current()]() -> errors::Result<bool> { return input.default_input_device() != nullptr; });
  // A failed call and a missing device both give "unknown".
  return has_device && *has_device ? "authorized" : "unknown";
}

bool Desktop::check_accessibility_permission() {
  return on_main([&] { return services_.session.can_post_keys(); });
}

void Desktop::open_microphone_settings() {
  on_main([&] { services_.session.open_sound_settings(); });
}

void Desktop::open_accessibility_settings() {}

std::string Desktop::get_platform_key() { return std::string(kPlatformKey); }

std::string Desktop::get_frontmost_app() {
  return on_main([&] { return services_.session.frontmost_application(); });
}

void Desktop::keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point deadline) {
  // Waiting here for posted work would block the very thread that has to run it, until the
  // deadline.
  if (app_.on_main_thread()) return services_.session.keep_clipboard_beyond_exit(deadline);
  struct Over {
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;
  };
  // Shared, because the posted work may still run after the wait below has given up and returned.
  auto over = std::make_shared<Over>();
  app_.post([this, over, deadline] {
    services_.session.keep_clipboard_beyond_exit(deadline);
    std::lock_guard lock(over->mutex);
    over->over = true;
    over->changed.notify_all();
  });
  std::unique_lock lock(over->mutex);
  // The predicate covers work that finished before the wait began. With a quit bound of 6000 ms
  // and dictations waited for until 4000, the deadline is 5000.
  over->changed.wait_until(lock, deadline, [&] { return over->over; });
}

}  // namespace desktop
