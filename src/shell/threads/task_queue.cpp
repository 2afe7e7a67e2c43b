/*
 * Queues tasks under a lock and runs them on the consumer with the lock released, so a running
 * task may post more; `drain` takes those in the same pass.
 */
#include "shell/threads/task_queue.h"

#include <exception>

#include "core/log.h"
#include "core/unicode_text.h"

namespace shell {

void TaskQueue::post(Task task) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // Three posts before a drain wake the consumer once, since one drain empties the queue.
  if (was_empty && wake_) wake_();
}

int TaskQueue::drain() {
  int ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& error) {
      logging::line("[shell] a queued task failed: " + unicode::excerpt(error.what()));
    } catch (...) {
      logging::line("[shell] a queued task failed");
    }
    ++ran;
  }
}

bool TaskQueue::empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

}  // namespace shell
