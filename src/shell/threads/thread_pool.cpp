/*
 * Runs queued tasks on threads that are started as work arrives, up to a limit, and then kept
 * until destruction. The destructor lets the workers finish what is queued before it joins them.
 */
#include "shell/threads/thread_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "core/unicode_text.h"

namespace shell {

ThreadPool::ThreadPool(std::string name, int max_threads) : name_(std::move(name)), max_threads_(max_threads) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, which the workers need to empty the queue and leave.
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // With one idle thread, a first waiting task starts no new thread, but a second does (1 < 2)
    // if the limit allows.
    if (idle_ < static_cast<int>(tasks_.size()) && static_cast<int>(threads_.size()) < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

bool ThreadPool::on_pool_thread() const {
  std::lock_guard lock(mutex_);
  auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, and nothing left
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // Released while the task runs, so that others can post and take work.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      logging::line(fmt::format("[{}] a task failed: {}", name_, unicode::excerpt(error.what())));
    } catch (...) {
      logging::line(fmt::format("[{}] a task failed", name_));
    }
    task = nullptr;  // its captures (a reply among them) go now, off the lock
    lock.lock();
  }
}

}  // namespace shell
