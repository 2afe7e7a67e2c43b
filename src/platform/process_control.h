// Ending and restarting the running program, for the pages (the update
// install restarts it) and the tray's Quit.
#pragma once

#include <span>
#include <string>

#include "core/errors.h"

namespace process_control {

// Ends the process at once with this status, after flushing its output.
// Static destructors do not run: threads may still be using what they would
// tear down (a dictation in progress is abandoned with the process).
[[noreturn]] void exit_now(int status);

// Replaces the process with a new start of its own program file, with these
// arguments (the program path first, bytes as the system gave them). Returns
// only when that fails, with the reason.
errors::AppError restart(std::span<const std::string> arguments);

}  // namespace process_control
