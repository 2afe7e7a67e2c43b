#include "app/commands/dispatch.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "app/commands/arguments.h"
#include "engine/audio/audio.h"
#include "engine/audio/tones.h"
#include "engine/cloud/cloud.h"
#include "engine/polish/polish.h"
#include "engine/polish/polish_local.h"
#include "engine/prompts/prompts.h"
#include "engine/session/recording_state.h"
#include "engine/session/session_commands.h"
#include "engine/session/streaming_session.h"
#include "shell/ipc/refusals.h"
#include "store/config.h"
#include "store/history.h"
#include "store/model_manager.h"
#include "store/settings.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// How a command ends: resolved with a value, or rejected with one.
struct Settlement {
  bool ok = true;
  Json value;
};

Settlement resolved(Json value = nullptr) { return {true, std::move(value)}; }
Settlement bare_text(std::string text) { return {false, Json(std::move(text))}; }
Settlement app_error(const errors::AppError& error) { return {false, Json{{"message", error.message}}}; }

void settle(shell::Reply& reply, Settlement settlement) {
  auto value = std::move(settlement.value);
  if (settlement.ok) {
    reply.resolve(std::move(value));
  } else {
    reply.reject(std::move(value));
  }
}

Settlement outcome(const errors::Result<void>& result) {
  return result ? resolved() : app_error(result.error());
}

// The value as JSON through `to_json` (the value's own JSON form by default).
template <class T, class ToJson = std::identity>
Settlement outcome(errors::Result<T> result, ToJson to_json = {}) {
  if (!result) return app_error(result.error());
  return resolved(Json(to_json(std::move(*result))));
}

// One command's view of its call: its page arguments and the shared state.
struct Call {
  std::string_view name;
  Arguments args;
  const Arguments::OpenChannel& open_channel;  // the page's progress channels
  const CommandContext& context;
  shell::Reply& reply;

  // For a command that answers later: the page's reply, taken from the
  // dispatcher, which settles nothing more of this call.
  std::shared_ptr<shell::Reply> take_reply() const { return std::make_shared<shell::Reply>(std::move(reply)); }

  template <class Record>
  Record& state(std::string_view parameter) const {
    Record* record = context.state.get<Record>();
    if (!record) throw missing_state(parameter, name);
    return *record;
  }
  asr::RecordingState& recording() const { return state<asr::RecordingState>("state"); }
  polish::PolishState& polishing() const { return state<polish::PolishState>("state"); }
  db::Database& database() const { return state<db::Database>("db"); }
  DesktopCommands& desktop() const { return context.desktop; }
};

// Where a command runs: on the command thread, one after the other; as a
// task of its own, for a command that waits for the network or a disk the
// user chose (a download, a retry, an export), computes with a model (a
// load, a local polish) or waits for the sound system (up to the audio
// input's bound), so that it holds no other command meanwhile (the history
// read of paste-last, a dictation's start); or on the main loop as it
// arrives, for the paste, which the user sees at once and no command before
// it (a save waiting for the database) may hold up. A command on the main
// loop never blocks: the paste answers later, from the main loop.
enum class RunsOn { command_thread, task, main_loop };

// What a quit does with a call of the command that is still waiting for the
// command thread: a quick store of what the user made or chose is carried
// out before the database's checkpoint; anything else is dropped with the
// process (its page goes too).
enum class AtQuit { dropped, stored };

// The download's reports, as DownloadEvent messages on the page's channel. A
// message the channel cannot take is dropped and the download goes on.
class PageProgress final : public model_manager::ProgressChannel {
 public:
  explicit PageProgress(std::shared_ptr<shell::Channel> channel) : channel_(std::move(channel)) {}
  void send(const model_manager::DownloadEvent& event) override {
    try {
      channel_->send(model_manager::to_json(event));
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<shell::Channel> channel_;
};

struct Command {
  std::string_view name;
  Settlement (*run)(const Call& call);
  RunsOn runs_on = RunsOn::command_thread;
  AtQuit at_quit = AtQuit::dropped;
};

// Shared state first, then the page arguments in the order of the command's
// row: the first that cannot be taken is the one the page hears about.
const Command kCommands[] = {
    // Dictation sessions.
    {"start_recording",
     [](const Call& call) {
       auto& state = call.recording();
       return outcome(asr::start_recording(call.context.shell, state, call.database()));
     }},
    {"stop_recording", [](const Call& call) { return outcome(asr::stop_recording(call.recording())); }},
    {"cancel_recording",
     [](const Call& call) { return outcome(asr::cancel_recording(call.recording())); }},
    {"set_dictate_options",
     [](const Call& call) {
       auto& state = call.recording();
       auto preset = call.args.text("polishPreset");
       auto target = call.args.optional_text("translateTo");
       asr::set_dictate_options(state, std::move(preset), std::move(target));
       return resolved();
     }},
    {"start_recording_stream",
     [](const Call& call) {
       return outcome(asr::start_recording_stream(call.context.shell, call.recording()));
     }},
    {"load_asr_model",
     [](const Call& call) {
       auto& state = call.recording();
       return outcome(asr::load_asr_model(state.whisper_ctx, call.args.text("modelType")));
     },
     RunsOn::task},
    // Polish and prompts.
    {"polish_text",
     [](const Call& call) {
       auto& state = call.polishing();
       auto text = call.args.text("text");
       auto target = call.args.optional_text("translateTo");
       auto preset = call.args.optional_text("polishPreset");
       return outcome(polish::polish_text(state, text, target, preset));
     },
     RunsOn::task},
    {"load_polish_model",
     [](const Call& call) { return outcome(polish::load_polish_model_inner(call.polishing())); }, RunsOn::task},
    {"write_prompt_file",
     [](const Call& call) {
       auto key = call.args.text("key");
       auto content = call.args.text("content");
       auto written = polish::write_prompt_file(key, content);
       return written ? resolved() : bare_text(written.error());
     },
     RunsOn::command_thread, AtQuit::stored},
    {"get_prompts_version",
     [](const Call&) {
       auto version = polish::get_prompts_version();
       return resolved(version ? Json(*version) : Json(nullptr));
     }},
    // History.
    {"get_history",
     [](const Call& call) {
       auto& database = call.database();
       auto limit = call.args.optional_integer("limit");
       auto offset = call.args.optional_integer("offset");
       return outcome(history::get_history(database, limit, offset));
     }},
    {"save_history",
     [](const Call& call) {
       auto& database = call.database();
       auto raw_text = call.args.text("rawText");
       auto polished_text = call.args.optional_text("polishedText");
       auto source_app = call.args.optional_text("sourceApp");
       auto audio_path = call.args.optional_text("audioPath");
       return outcome(history::save_history(database, raw_text, polished_text, source_app, audio_path));
     },
     RunsOn::command_thread, AtQuit::stored},
    {"delete_history",
     [](const Call& call) {
       auto& database = call.database();
       return outcome(history::delete_history(database, call.args.integer("id")));
     },
     RunsOn::command_thread, AtQuit::stored},
    {"retry_history",
     [](const Call& call) {
       auto& database = call.database();
       return outcome(history::retry_history(database, call.args.integer("id"), cloud::dictate_opus));
     },
     RunsOn::task},
    {"clear_history", [](const Call& call) { return outcome(history::clear_history(call.database())); },
     RunsOn::command_thread, AtQuit::stored},
    {"save_history_audio",
     [](const Call& call) {
       auto file_name = call.args.text("fileName");
       auto target_path = call.args.text("targetPath");
       return outcome(history::save_history_audio(file_name, target_path));
     },
     RunsOn::task},
    // Settings.
    {"get_settings", [](const Call& call) { return outcome(settings::get_settings(call.database())); }},
    {"set_setting",
     [](const Call& call) {
       auto& database = call.database();
       auto key = call.args.text("key");
       auto value = call.args.text("value");
       return outcome(settings::set_setting(database, key, value));
     },
     RunsOn::command_thread, AtQuit::stored},
    {"get_proper_nouns",
     [](const Call& call) { return outcome(settings::get_proper_nouns(call.database())); }},
    {"set_proper_nouns",
     [](const Call& call) {
       auto& database = call.database();
       return outcome(settings::set_proper_nouns(database, call.args.texts("nouns")));
     },
     RunsOn::command_thread, AtQuit::stored},
    // Models, audio devices and the tones.
    {"get_models_config", [](const Call&) { return resolved(config::get_models_config()); }},
    {"get_available_models",
     [](const Call&) {
       Json models = Json::array();
       for (const auto& model : model_manager::get_available_models()) {
         models.push_back(model_manager::to_json(model));
       }
       return resolved(std::move(models));
     }},
    {"get_model_status",
     [](const Call& call) {
       auto status = model_manager::get_model_status(call.args.text("modelId"));
       return outcome(std::move(status), [](auto value) { return model_manager::to_json(value); });
     }},
    {"download_model",
     [](const Call& call) {
       auto model_id = call.args.text("modelId");
       PageProgress progress(call.args.channel("onProgress", call.open_channel));
       return outcome(model_manager::download_model(model_id, progress));
     },
     RunsOn::task},
    {"list_audio_devices", [](const Call&) { return outcome(audio::list_audio_devices()); }, RunsOn::task},
    {"play_tone",
     [](const Call& call) {
       auto frequency = call.args.number("frequency");
       auto seconds = call.args.number("seconds");
       return outcome(tones::play_tone(frequency, seconds));
     }},
    // The desktop.
    {"reset_hotkey_state",
     [](const Call& call) {
       call.desktop().reset_hotkey_state();
       return resolved();
     }},
    {"update_hotkey",
     [](const Call& call) { return outcome(call.desktop().update_hotkey(call.args.text("newHotkey"))); }},
    {"update_paste_hotkey",
     [](const Call& call) {
       return outcome(call.desktop().update_paste_hotkey(call.args.text("newPasteHotkey")));
     }},
    {"key_without_caps_lock",
     [](const Call& call) {
       auto code = call.args.text("code");
       auto key = call.args.text("key");
       auto shift = call.args.boolean("shift");
       auto unlocked = call.desktop().key_without_caps_lock(code, key, shift);
       return resolved(unlocked ? Json(*unlocked) : Json(nullptr));
     }},
    {"begin_hotkey_capture",
     [](const Call& call) {
       call.desktop().begin_hotkey_capture();
       return resolved();
     }},
    {"end_hotkey_capture",
     [](const Call& call) {
       call.desktop().end_hotkey_capture();
       return resolved();
     }},
    {"show_recorder",
     [](const Call& call) {
       call.desktop().show_recorder();
       return resolved();
     }},
    {"hide_recorder",
     [](const Call& call) {
       call.desktop().hide_recorder();
       return resolved();
     }},
    {"resize_recorder",
     [](const Call& call) {
       call.desktop().resize_recorder(call.args.number("height"));
       return resolved();
     }},
    {"take_recorder_focus",
     [](const Call& call) {
       call.desktop().take_recorder_focus();
       return resolved();
     }},
    {"return_recorder_focus",
     [](const Call& call) {
       call.desktop().return_recorder_focus();
       return resolved();
     }},
    {"update_tray_language",
     [](const Call& call) {
       TrayTexts texts;
       texts.settings = call.args.text("settingsText");
       texts.history = call.args.text("historyText");
       texts.dictionary = call.args.text("dictionaryText");
       texts.account = call.args.text("accountText");
       texts.about = call.args.text("aboutText");
       texts.check_updates = call.args.text("checkUpdatesText");
       texts.quit = call.args.text("quitText");
       call.desktop().update_tray_language(texts);
       return resolved();
     }},
    // Answers true when the clipboard still holds the pasted text, false when
    // other content took its place meanwhile (the page then puts nothing back).
    {"simulate_paste",
     [](const Call& call) {
       call.desktop().simulate_paste([reply = call.take_reply()](auto pasted) {
         settle(*reply, outcome(std::move(pasted), [](desktop_services::ClipboardAfterPaste after) {
                  return after == desktop_services::ClipboardAfterPaste::pasted_content;
                }));
       });
       return resolved();  // not seen: the reply is taken
     },
     RunsOn::main_loop},
    {"check_microphone_permission",
     [](const Call& call) { return resolved(call.desktop().check_microphone_permission()); }, RunsOn::task},
    {"check_accessibility_permission",
     [](const Call& call) { return resolved(call.desktop().check_accessibility_permission()); }},
    {"open_microphone_settings",
     [](const Call& call) {
       call.desktop().open_microphone_settings();
       return resolved();
     }},
    {"open_accessibility_settings",
     [](const Call& call) {
       call.desktop().open_accessibility_settings();
       return resolved();
     }},
    {"get_platform_key", [](const Call& call) { return resolved(call.desktop().get_platform_key()); }},
    {"get_frontmost_app", [](const Call& call) { return resolved(call.desktop().get_frontmost_app()); }},
};

const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Runs a command's body; whatever escapes it becomes a bare-text rejection.
template <class Body>
Settlement run_guarded(std::string_view command, Body body) {
  try {
    return body();
  } catch (const ShellRejection& rejection) {
    return bare_text(rejection.text);
  } catch (const std::exception& error) {
    return bare_text(shell::refusal::failed(command, error.what()));
  } catch (...) {
    return bare_text(shell::refusal::failed(command, shell::refusal::kUnknownException));
  }
}

// A row of the table: its arguments and its body.
Settlement run_row(const Command& command, shell::Invocation& invocation, const CommandContext& context) {
  Arguments args(command.name, invocation.args, invocation.lone_surrogate_keys);
  Call call{command.name, args, invocation.open_channel, context, invocation.reply};
  return command.run(call);
}

// Runs the command as a task, which settles the reply when it ends. The task
// keeps its own copy of the context: the dispatch has returned by the time it runs.
void start_task(const Command& command, shell::Invocation&& invocation, const CommandContext& context) {
  auto owned = std::make_shared<shell::Invocation>(std::move(invocation));
  Settlement failed = run_guarded(command.name, [&] {
    context.spawn_task([&command, owned, context] {
      settle(owned->reply, run_guarded(command.name, [&] { return run_row(command, *owned, context); }));
    });
    return resolved();
  });
  // A task that could not start answers here; one that starts answers itself.
  if (!failed.ok) settle(owned->reply, std::move(failed));
}

}  // namespace

bool runs_on_main_loop(std::string_view command) {
  const Command* row = find_command(command);
  return row && row->runs_on == RunsOn::main_loop;
}

bool stored_at_quit(std::string_view command) {
  const Command* row = find_command(command);
  return row && row->at_quit == AtQuit::stored;
}

bool dispatch(shell::Invocation&& invocation, const CommandContext& context) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  if (command->runs_on == RunsOn::task) {
    start_task(*command, std::move(invocation), context);
  } else {
    settle(invocation.reply, run_guarded(command->name, [&] { return run_row(*command, invocation, context); }));
  }
  return true;
}

}  // namespace app
