// Work handed from any thread to one consumer thread, run in the order it was
// handed over. The main loop drains one (GTK work, events, replies); the
// command thread and the worker pool are built on it too.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class TaskQueue {
 public:
  using Task = std::function<void()>;
  // Called (on the posting thread, outside the lock) when a task arrives at an
  // empty queue, so the consumer knows it has something to drain.
  using Wake = std::function<void()>;

  explicit TaskQueue(Wake wake = {}) : wake_(std::move(wake)) {}

  // Any thread. Tasks posted by one thread run in the order they were posted;
  // tasks of different threads in the order their posts took the lock.
  void post(Task task);

  // Runs every task queued now and any posted while they run; returns how many
  // ran. A task that throws is logged and the next one runs. Only the consumer
  // calls it.
  int drain();

  bool empty() const;

 private:
  Wake wake_;
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
};

}  // namespace shell
