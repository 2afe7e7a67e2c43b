// The command table: the one door through which the pages reach the backend.
// A page invokes a command by name with an object of camelCase arguments; the
// dispatcher converts them, calls the function that implements the command
// and settles the page's promise: the result as JSON, an AppError as
// {"message": text}, or a bare text (write_prompt_file's errors, and the
// shell's own rejections of arguments and missing shared state). An exception
// escaping a command also rejects with a bare text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/commands/desktop_commands.h"
#include "core/app_shell.h"
#include "shell/invocation.h"
#include "shell/state_store.h"

namespace app {

struct CommandContext {
  shell::StateStore& state;
  shell::AppShell& shell;    // events, show_and_focus_window, activate_app
  DesktopCommands& desktop;  // the rows of hotkeys, windows, tray, paste and services
  // Runs the task of a command that must not hold the command thread (one
  // that waits for the network, a model or the sound system) on a thread of
  // its own; throws when it cannot.
  std::function<void(std::function<void()>)> spawn_task;
};

// True when the name is one of the 43 commands; the reply is then settled
// (now, once by the task it started, or, for simulate_paste, from the main
// loop once the window in front has taken the pasted text). False: nothing
// ran and nothing was settled. Names match exactly (case and blanks count).
// Every command runs to its end before this returns, but those that run as
// tasks: the ones that wait for the network or a disk the user chose
// (download_model, retry_history, save_history_audio), compute with a model
// (load_asr_model, load_polish_model, polish_text) or wait for the sound
// system (list_audio_devices, check_microphone_permission). Called on the
// command thread, or on the main loop for the commands that run there.
bool dispatch(shell::Invocation&& invocation, const CommandContext& context);

// Whether the shell runs this command on the main loop as it arrives, not on
// the command thread: the simulated paste, which no slow command or database
// may hold up. Such a command never blocks.
bool runs_on_main_loop(std::string_view command);

// Whether a call of this command that still waits for the command thread at
// a quit is carried out before the end: the quick stores of what the user
// made or chose (a dictation's history row, a deletion, a setting, the
// proper nouns, a prompt file). Calls of every other command are dropped.
bool stored_at_quit(std::string_view command);

}  // namespace app
