/*
 * Keeps the waiting calls in a queue of its own and posts one turn of `run_next` per call to a
 * single-thread pool. Because the calls stay out of the pool's tasks, `stop` can take them back;
 * turns left over then end without running anything.
 */
#include "shell/threads/command_thread.h"

namespace shell {

void CommandThread::post(Invocation&& invocation) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    waiting_.push_back(std::move(invocation));
  }
  thread_.post([this] { run_next(); });
}

CommandsAtQuit CommandThread::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  CommandsAtQuit left{{std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end())},
                      running_};
  waiting_.clear();
  return left;
}

void CommandThread::resume(std::vector<Invocation> waiting) {
  const size_t count = waiting.size();
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    // Turns from before the stop may still be queued: with 2 calls handed back, up to 4 turns can
    // come, and the surplus finds the queue empty.
    waiting_.insert(waiting_.begin(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
  }
  // One turn for each call handed back; a turn that finds nothing waiting ends at once.
  for (size_t i = 0; i < count; ++i) thread_.post([this] { run_next(); });
}

void CommandThread::run_next() {
  std::optional<Invocation> next;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || waiting_.empty()) return;
    next.emplace(std::move(waiting_.front()));
    waiting_.pop_front();
    running_ = next->command;
  }
  // Clears `running_` even when the command throws.
  struct Ended {
    CommandThread& thread;
    ~Ended() {
      std::lock_guard lock(thread.mutex_);
      thread.running_.reset();
    }
  } ended{*this};
  run_(std::move(*next));
}

}  // namespace shell
