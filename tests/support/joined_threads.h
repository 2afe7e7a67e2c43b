// Threads the test joins before its state goes away, in place of the detached
// threads the program starts for its dictation sessions.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class JoinedThreads {
 public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() { join(); }

  void spawn(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(body));
    ++spawned_;
  }

  // What the code under test calls to start a thread.
  std::function<void(std::function<void()>)> spawner() {
    return [this](std::function<void()> body) { spawn(std::move(body)); };
  }

  // Waits for every thread started so far.
  void join() {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(threads_);
    }
    for (auto& thread : running) thread.join();
  }

  // How many threads were started in all.
  size_t spawned() {
    std::lock_guard lock(mutex_);
    return spawned_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  size_t spawned_ = 0;
};

}  // namespace test_support
