// What a quit still does before the process ends or is replaced by a restart
// (the shell's before-exit hook): the stores that were waiting for the
// command thread, the rows of the dictations still being transcribed, then
// the database's checkpoint, within one bound.
#pragma once

#include <chrono>
#include <optional>

#include "app/commands/dispatch.h"
#include "engine/session/dictations_in_flight.h"
#include "shell/threads/command_thread.h"
#include "store/db.h"

namespace app {

// What a quit holds until the process ends, and lets go of when a restart
// turns out not to happen.
struct HeldAtQuit {
  // The dictations the quit took over: given back to the pages when let go of.
  std::optional<asr::DictationsInFlight::TakenOver> dictations;
  // The database's lock, when the checkpoint got it: no command writes after
  // the checkpoint.
  std::optional<db::ConnectionLock> database;
};

// 1. Of the calls still waiting for the command thread, those that a quit
//    stores (stored_at_quit) are taken out of `left` and run through the
//    table, in their order, on a thread of their own: the command still
//    running (a change waiting for another program's write transaction,
//    say) does not hold them, and the database's lock orders them after a
//    command that writes.
//    The others stay in `left` (a quit drops them).
// 2. The dictations between their stop and their result are taken over
//    (asr::DictationsInFlight): their results no longer go to the pages, and
//    the quit waits for them for two thirds of its bound. Their rows
//    (asr::row_at_quit) are stored after the calls of step 1, on the same
//    thread: one without its result by then as an entry without a text that
//    names its recording.
//    Then, while the stores run, the desktop keeps the user's clipboard text
//    beyond the end (DesktopCommands::keep_clipboard_beyond_exit), within
//    the last third of the bound.
// 3. The write-ahead log goes into the database file (db::checkpoint_for_quit).
// All of it takes at most `bound`, whatever it waits for: commands,
// dictations, and another program that has the database open; stores that had
// not ended by then are logged by name, and a dictation's recording stays
// for the next start to name. `commands` is null when the program quits
// before it could take any command.
HeldAtQuit finish_before_exit(shell::CommandsAtQuit& left, const CommandContext* commands, db::Database& database,
                              std::chrono::milliseconds bound);

}  // namespace app
