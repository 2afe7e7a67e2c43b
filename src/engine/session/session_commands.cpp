#include "engine/session/session_commands.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "engine/cloud/cloud.h"

namespace asr {
namespace {

// One setting on the shared connection; missing on any failure, a poisoned lock included.
std::optional<std::string> read_shared_setting(db::Database& database, std::string_view key) {
  auto connection = database.lock();
  if (!connection) return std::nullopt;
  return db::read_setting_on(**connection, key);
}

// Cloud mode without a sign-in: the settings window, where the user signs in,
// comes to the front.
errors::Result<void> refuse_not_signed_in(shell::AppShell& shell) {
  if (shell.show_and_focus_window("settings")) shell.activate_app();
  return errors::fail(std::string(kNotSignedIn));
}

}  // namespace

errors::Result<void> start_recording(shell::AppShell& shell, RecordingState& state, db::Database& database,
                                     const DictationTools& tools, const Spawn& spawn) {
  // Lock order: the recording flag throughout, then one at a time the
  // database (three reads), the model, the stop flag and the cancel flag.
  auto recording = state.is_recording.lock();
  if (!recording) return errors::fail(recording.error());
  if (**recording) return errors::fail("Already recording");

  DictationInputs inputs;
  inputs.cloud_mode = read_shared_setting(database, "asr_source") == "cloud";
  inputs.language = read_shared_setting(database, "language");
  if (inputs.language && (inputs.language->empty() || *inputs.language == "auto")) inputs.language.reset();
  inputs.auto_polish = read_shared_setting(database, "auto_polish") != "false";
  {
    auto model = state.whisper_ctx.lock();
    if (!model) return errors::fail(model.error());
    inputs.context = **model;
  }

  if (inputs.cloud_mode) {
    if (!cloud::is_signed_in()) return refuse_not_signed_in(shell);
  } else if (!inputs.context) {
    return errors::fail("No model loaded. Please load a model first or switch to cloud mode.");
  }

  auto stop = install_new_flag(state.stop_flag);
  if (!stop) return errors::fail(stop.error());
  auto cancel = install_new_flag(state.cancel_flag);
  if (!cancel) return errors::fail(cancel.error());
  inputs.stop = std::move(*stop);
  inputs.cancel = std::move(*cancel);
  **recording = true;

  spawn([&shell, &state, inputs = std::move(inputs), tools] { dictation_worker(shell, state, inputs, tools); });
  return {};
}

errors::Result<void> stop_recording(RecordingState& state) {
  auto recording = state.is_recording.lock();
  if (!recording) return errors::fail(recording.error());
  if (!**recording) return errors::fail("Not recording");
  if (auto stopped = take_and_set(state.stop_flag); !stopped) return stopped;
  **recording = false;
  return {};
}

errors::Result<void> cancel_recording(RecordingState& state) {
  auto recording = state.is_recording.lock();
  if (!recording) return errors::fail(recording.error());
  if (!**recording) return {};
  // The cancel flag first: the worker wakes at the stop and must find it set.
  if (auto cancelled = take_and_set(state.cancel_flag); !cancelled) return cancelled;
  if (auto stopped = take_and_set(state.stop_flag); !stopped) return stopped;
  **recording = false;
  return {};
}

void set_dictate_options(RecordingState& state, std::string polish_preset,
                         std::optional<std::string> translate_to) {
  auto options = state.dictate_options.lock();
  if (!options) return;
  **options = PolishOptions{.preset = std::move(polish_preset), .translate_to = std::move(translate_to)};
}

}  // namespace asr
