#include "shell/threads/quit_road.h"

#include "core/errors.h"
#include "core/log.h"

namespace shell {

std::shared_ptr<void> QuitRoad::finish(CommandsAtQuit& left) {
  if (!before_exit_) return nullptr;
  try {
    return before_exit_(left);
  } catch (...) {
    logging::line("[shell] before exit: " + errors::current_exception_text());
    return nullptr;
  }
}

void QuitRoad::before_exit() {
  std::lock_guard road(mutex_);
  if (quitting_) return;
  quitting_ = true;
  CommandsAtQuit left = commands_.stop();
  held_until_the_end_ = finish(left);
  // What the hook left of the waiting calls is dropped here: their replies reject.
}

std::string QuitRoad::replace(const std::function<std::string()>& replace) {
  std::lock_guard road(mutex_);
  if (quitting_) return "the program is quitting";
  CommandsAtQuit left = commands_.stop();
  // Let go on this thread, which took it (a mutex's owner).
  std::shared_ptr<void> held = finish(left);
  std::string reason = replace();
  held.reset();
  commands_.resume(std::move(left.waiting));
  return reason;
}

}  // namespace shell
