// Threads that run posted tasks: one thread for the command thread (tasks run
// one at a time, in the order posted), a few for the worker pool (long tasks
// such as an update's download, side by side). Threads start with the first task
// that finds none idle. A task that throws is logged; whatever reply it held
// has rejected by then, as a dropped reply does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell {

class ThreadPool {
 public:
  using Task = std::function<void()>;

  ThreadPool(std::string name, int max_threads);
  // Runs the tasks already posted, then joins. The program itself never gets
  // here (it ends with a quick exit); tests do.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Any thread.
  void post(Task task);

  // True on one of this pool's threads.
  bool on_pool_thread() const;

 private:
  void work();

  std::string name_;
  int max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace shell
