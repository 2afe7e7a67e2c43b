// Invokes commands as a page would, without a transport: a real database in a
// private home directory, the engine's shared state, a desktop that records
// what it is asked, and a task queue the test runs by hand.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.h"
#include "engine/polish/polish_state.h"
#include "engine/session/recording_state.h"
#include "shell/ipc/protocol.h"
#include "store/db.h"
#include "support/fake_credential_store.h"
#include "support/recording_app_shell.h"
#include "support/temp_home.h"

namespace app_test {

// The desktop rows: each call is recorded as "name" or "name(argument)";
// what the calls return, or throw, is up to the test.
class FakeDesktop final : public app::DesktopCommands {
 public:
  void reset_hotkey_state() override { record("reset_hotkey_state"); }
  errors::Result<void> update_hotkey(const std::string& text) override {
    record("update_hotkey(" + text + ")");
    return hotkey_result;
  }
  errors::Result<void> update_paste_hotkey(const std::string& text) override {
    record("update_paste_hotkey(" + text + ")");
    return hotkey_result;
  }
  std::optional<std::string> key_without_caps_lock(const std::string& code, const std::string& key,
                                                   bool shift) override {
    record("key_without_caps_lock(" + code + "," + key + "," + (shift ? "shift" : "") + ")");
    return unlocked_key;
  }
  void begin_hotkey_capture() override { record("begin_hotkey_capture"); }
  void end_hotkey_capture() override { record("end_hotkey_capture"); }
  void show_recorder() override {
    record("show_recorder");
    if (show_throws) show_throws();
  }
  void hide_recorder() override { record("hide_recorder"); }
  void take_recorder_focus() override { record("take_recorder_focus"); }
  void return_recorder_focus() override { record("return_recorder_focus"); }
  void resize_recorder(double height) override {
    record("resize_recorder(" + nlohmann::json(height).dump() + ")");
  }
  void update_tray_language(const app::TrayTexts& texts) override {
    record("update_tray_language(" + texts.settings + "," + texts.history + "," + texts.dictionary + "," +
           texts.account + "," + texts.about + "," + texts.check_updates + "," + texts.quit + ")");
  }
  void simulate_paste(desktop_services::DesktopServices::Pasted done) override {
    record("simulate_paste");
    if (hold_paste) {
      held_paste = std::move(done);
    } else {
      done(paste_result);
    }
  }
  std::string check_microphone_permission() override { return "authorized"; }
  bool check_accessibility_permission() override { return true; }
  void open_microphone_settings() override { record("open_microphone_settings"); }
  void open_accessibility_settings() override { record("open_accessibility_settings"); }
  std::string get_platform_key() override { return "linux"; }
  std::string get_frontmost_app() override {
    if (while_asked_for_frontmost_app) while_asked_for_frontmost_app();
    return "gedit";
  }
  void keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point) override {
    record("keep_clipboard_beyond_exit");
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  errors::Result<void> hotkey_result;
  errors::Result<desktop_services::ClipboardAfterPaste> paste_result = desktop_services::ClipboardAfterPaste::pasted_content;
  std::optional<std::string> unlocked_key;
  // With hold_paste, the paste's answer waits in held_paste until the test calls it.
  bool hold_paste = false;
  desktop_services::DesktopServices::Pasted held_paste;
  std::function<void()> show_throws;
  // The query of the application in front, which can take long.
  std::function<void()> while_asked_for_frontmost_app;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// How a page's promise ended.
struct Answer {
  bool settled = false;
  bool settled_on_return = false;  // already when dispatch returned
  bool ok = false;
  nlohmann::json value;
};

class CommandHarness {
 public:
  CommandHarness() {
    state.manage(std::shared_ptr<db::Database>(std::move(*db::open_database(home.data_dir()))));
    state.manage(std::make_shared<asr::RecordingState>());
    state.manage(std::make_shared<polish::PolishState>());
  }

  // Dispatches one invocation (in the harness's context unless `with` is given);
  // `dispatched` tells whether the name was a command.
  std::shared_ptr<Answer> invoke(const std::string& command, const nlohmann::json& args,
                                 bool* dispatched = nullptr, const app::CommandContext* with = nullptr,
                                 std::vector<std::string> lone_surrogate_keys = {}) {
    auto answer = std::make_shared<Answer>();
    shell::Invocation invocation{command, args, "settings",
                                 shell::Reply([answer, this](bool ok, nlohmann::json value) {
                                   if (on_settle) on_settle(ok, value);
                                   answer->settled = true;
                                   answer->ok = ok;
                                   answer->value = std::move(value);
                                 }),
                                 open_channel, std::move(lone_surrogate_keys)};
    bool matched = app::dispatch(std::move(invocation), with ? *with : context);
    answer->settled_on_return = answer->settled;
    if (dispatched) *dispatched = matched;
    return answer;
  }

  // Invokes a command that answers before dispatch returns.
  Answer call(const std::string& command, const std::string& args_json = "{}") {
    bool dispatched = false;
    auto answer = invoke(command, nlohmann::json::parse(args_json), &dispatched);
    EXPECT_TRUE(dispatched) << command;
    EXPECT_TRUE(answer->settled) << command;
    return *answer;
  }

  // Invokes a command from a page's message as the transport reads it.
  Answer call_message(std::string_view message) {
    auto call = shell::ipc::parse_call(message);
    EXPECT_TRUE(call) << message;
    if (!call) return {};
    bool dispatched = false;
    auto answer = invoke(call->command, call->args, &dispatched, nullptr, call->lone_surrogate_keys);
    EXPECT_TRUE(dispatched && answer->settled) << message;
    return *answer;
  }

  // Runs the tasks started so far, in order.
  void run_tasks() {
    auto started = std::move(tasks);
    tasks.clear();
    for (auto& task : started) task();
  }

  db::Database& database() { return *state.get<db::Database>(); }

  test_support::TempHome home;
  test_support::ScopedFakeStore credentials;
  shell::StateStore state;
  test_support::RecordingAppShell app_shell;
  FakeDesktop desktop;
  std::vector<std::function<void()>> tasks;
  std::function<std::shared_ptr<shell::Channel>(const nlohmann::json&)> open_channel;
  // Called with each answer as it settles, on the thread that settles it.
  std::function<void(bool ok, const nlohmann::json& value)> on_settle;
  app::CommandContext context{state, app_shell, desktop,
                              [this](std::function<void()> task) { tasks.push_back(std::move(task)); }};
};

}  // namespace app_test
