// What a quit still does before the process ends or is replaced by a restart
// (the shell's before-exit hook): the stores that were waiting for the
// command thread, then the database's checkpoint, within one bound.
#pragma once

#include <chrono>
#include <optional>

#include "app/commands/dispatch.h"
#include "shell/threads/command_thread.h"
#include "store/db.h"

namespace app {

// 1. Of the calls still waiting for the command thread, those that a quit
//    stores (stored_at_quit) are taken out of `left` and run through the
//    table, in their order, on a thread of their own: the command still
//    running (a change waiting for another program's write transaction,
//    say) does not hold them, and the database's lock orders them after a
//    command that writes.
//    The others stay in `left` (a quit drops them).
// 2. The write-ahead log goes into the database file (db::checkpoint_for_quit).
// Both together take at most `bound`, whatever they wait for: commands, and
// another program that has the database open; stores that had not ended by
// then are logged by name. Returns the database's lock when the checkpoint
// got it, for the caller to hold until the process ends, so that no command
// writes after the checkpoint. `commands` is null when the program quits
// before it could take any command.
std::optional<db::ConnectionLock> finish_before_exit(shell::CommandsAtQuit& left, const CommandContext* commands,
                                                     db::Database& database, std::chrono::milliseconds bound);

}  // namespace app
