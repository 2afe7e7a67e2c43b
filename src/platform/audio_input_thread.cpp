/*
 * Runs queued jobs one after another on a single thread, while each caller waits for its own job
 * up to a deadline. One mutex guards the queue and the job flags, and one condition variable
 * announces both new work and answers. A job's body runs unlocked and takes the lock again only to
 * hand over its result, which is refused once the caller has given up.
 */
#include "platform/audio_input_thread.h"

namespace audio_input {

// Shared by the caller and the thread, as either may let go first. The flags change only under
// mutex_, and at most one of them becomes true.
struct CallThread::Job {
  std::function<void(const HandOver&)> body;
  bool answered = false;  // the result was handed over
  bool given_up = false;  // the caller stopped waiting
};

// The thread starts inside this list, so thread_ must stay the last member: serve() uses the
// others at once.
CallThread::CallThread(std::chrono::milliseconds bound) : bound_(bound), thread_([this] { serve(); }) {}

CallThread::~CallThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

errors::Result<void> CallThread::release(std::function<void()> release, std::function<void()> if_late) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    run_unheard(release);
    return {};
  }
  return run_job(
      [release = std::move(release), if_late = std::move(if_late)](const HandOver& hand_over) {
        run_unheard(release);
        // Stays false when the caller has given up, since hand_over then skips its argument; that
        // is how lateness is noticed.
        bool answered = false;
        hand_over([&] { answered = true; });
        if (!answered && if_late) run_unheard(if_late);
      },
      IfGivenUp::run);
}

void CallThread::run_unheard(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
    // Nobody waits to hear of it.
  }
}

errors::Result<void> CallThread::run_job(std::function<void(const HandOver&)> body, IfGivenUp if_given_up) {
  const auto deadline = std::chrono::steady_clock::now() + bound_;
  std::unique_lock lock(mutex_);
  auto job = std::make_shared<Job>(Job{.body = std::move(body)});
  queue_.push_back(job);
  changed_.notify_all();
  if (changed_.wait_until(lock, deadline, [&] { return job->answered; })) return {};
  job->given_up = true;
  if (if_given_up == IfGivenUp::drop) std::erase(queue_, job);  // one that has not started never will
  return errors::fail(std::string(kNotAnswering));
}

void CallThread::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Stopping alone does not end the loop: jobs still queued run first.
    if (queue_.empty()) return;
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->body([&](const std::function<void()>& deliver) {
      std::lock_guard answering(mutex_);
      if (job->given_up) return;
      deliver();
      job->answered = true;
      changed_.notify_all();
    });
    job->body = nullptr;  // what the call holds goes here too, outside the lock
    job.reset();
    lock.lock();
  }
}

CallThread& calls() {
  static CallThread* const instance = new CallThread;
  return *instance;
}

}  // namespace audio_input
