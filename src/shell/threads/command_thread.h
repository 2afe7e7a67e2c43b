// The command thread: the application's commands run on it one at a time, in
// the order they arrived. A quit (or a restart) stops it: no command starts
// after that, and the calls still waiting are handed to the quit, which
// stores what they would have stored, instead of being lost with the process.
// A restart that does not happen after all hands back what it did not carry
// out, and the thread runs again.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/invocation.h"
#include "shell/threads/thread_pool.h"

namespace shell {

// What the command thread held when the quit stopped it.
struct CommandsAtQuit {
  std::vector<Invocation> waiting;     // received, not started; in arrival order
  std::optional<std::string> running;  // the command running then, which goes on
};

class CommandThread {
 public:
  using Run = std::function<void(Invocation&&)>;

  explicit CommandThread(Run run) : run_(std::move(run)) {}

  // Any thread. A call that comes after the stop is dropped (its reply rejects).
  void post(Invocation&& invocation);

  // Any thread: no command starts from now on. A second stop finds nothing.
  CommandsAtQuit stop();

  // Any thread, after a stop whose end did not come: commands start again,
  // first `waiting` (calls the stop handed over), in their order.
  void resume(std::vector<Invocation> waiting);

 private:
  void run_next();

  Run run_;
  std::mutex mutex_;
  std::deque<Invocation> waiting_;
  std::optional<std::string> running_;
  bool stopped_ = false;
  ThreadPool thread_{"commands", 1};  // last: it joins before the queue goes
};

}  // namespace shell
