// The road a quit and a restart take before the process ends or is replaced
// by a new start: the command thread stops, and the application's before-exit
// hook carries out what waited there and makes what is stored whole on disk
// (AppBuilder::before_exit). A restart whose replacement fails takes the road
// back: what the hook holds is let go, and the calls it did not carry out
// run on the command thread again, so the program carries on as before.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/threads/command_thread.h"

namespace shell {

// What the application does before the process ends or is replaced. It gets
// the calls that were waiting for the command thread, takes out those it
// carries out (the others are dropped at a quit, and run after a restart
// that did not happen), and must finish within a bound of its own. What it
// returns stays held until the process ends, or until a restart turns out
// not to happen (the database's lock, so that no command writes after the
// last write of the quit).
using BeforeExit = std::function<std::shared_ptr<void>(CommandsAtQuit& left)>;

class QuitRoad {
 public:
  QuitRoad(CommandThread& commands, BeforeExit before_exit)
      : commands_(commands), before_exit_(std::move(before_exit)) {}

  // A quit: the road, once; the process is to end right after. A later call,
  // from any thread, waits for the first one's road.
  void before_exit();

  // A restart: the road, then `replace`, which returns only when the process
  // could not be replaced, with the reason; the road is then taken back and
  // the reason returned. Once a quit has taken the road, nothing is replaced.
  std::string replace(const std::function<std::string()>& replace);

 private:
  std::shared_ptr<void> finish(CommandsAtQuit& left);

  CommandThread& commands_;
  BeforeExit before_exit_;
  std::mutex mutex_;  // one road at a time
  bool quitting_ = false;
  std::shared_ptr<void> held_until_the_end_;
};

}  // namespace shell
