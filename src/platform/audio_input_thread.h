// The thread on which the program calls into the audio input. A sound server
// that stops answering (a deadlocked daemon, one stopped by a signal) leaves
// a call into the audio library waiting without end, inside the library's
// lock: such a call must cost its caller a bounded wait and hold nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/errors.h"

namespace audio_input {

// What a caller hears when its call did not return within the bound.
inline constexpr std::string_view kNotAnswering = "The sound system is not answering";

// How long a caller waits for its call: the first look at the devices (the
// library starting up) and opening a stream take well under a second.
inline constexpr std::chrono::milliseconds kAnswerBound{3000};

// Runs calls one at a time, in order, on a thread of its own, so that a
// sequence of calls (choosing the default device, reading its configuration,
// opening and starting a stream; a fresh look at the devices) never
// interleaves with another. Each caller waits at most the bound for its
// call, counted from when it asked. A call that has not started by then
// never runs: calls made while one is stuck wait behind it, each for its
// bound, and do not pile up. A call that has started goes on alone, and
// what it makes is released here when it returns (a stream is closed), so a
// late return changes nothing but the library's own state, which only this
// thread touches; the next call then runs as usual.
//
// A stream's release (PortAudio's abort waits for its audio thread, which a
// hung server holds) goes here too, with the same bound, but is never
// dropped: a stream left open would keep the device, and the devices would
// never be looked at again. One that has not ended within the bound ends
// here later, in its turn, and the calls behind it wait their bound as they
// would behind any stuck call.
class CallThread {
 public:
  explicit CallThread(std::chrono::milliseconds bound = kAnswerBound);
  // Waits for the calls queued and running: for a test's own thread.
  ~CallThread();
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

  // Runs `call` here and gives its result, or fails with kNotAnswering. An
  // exception escaping `call` becomes a failure with its text.
  template <class T>
  errors::Result<T> run(std::function<errors::Result<T>()> call) {
    auto answer = std::make_shared<std::optional<errors::Result<T>>>();
    auto waited = run_job(
        [call = std::move(call), answer](const HandOver& hand_over) {
          errors::Result<T> result = guarded(call);
          hand_over([&] { answer->emplace(std::move(result)); });
          // A result nobody waits for any more is released here, on this thread.
        },
        IfGivenUp::drop);
    if (!waited) return errors::fail(waited.error());
    return std::move(**answer);
  }

  // Runs `release` here, after the calls queued before it, and waits for it
  // at most the bound; fails with kNotAnswering when it has not ended by
  // then. It then ends here whenever it can, and runs `if_late` after it.
  // Called on this thread (by what a late call made, let go here), it runs
  // at once: behind the call that made it, it would wait for itself.
  errors::Result<void> release(std::function<void()> release, std::function<void()> if_late = {});

 private:
  struct Job;
  // Runs its argument, under the thread's lock, only while the caller still waits.
  using HandOver = std::function<void(const std::function<void()>& deliver)>;

  template <class T>
  static errors::Result<T> guarded(const std::function<errors::Result<T>()>& call) {
    try {
      return call();
    } catch (...) {
      return errors::fail(errors::current_exception_text());
    }
  }

  // What becomes of a job whose caller stopped waiting before it started.
  enum class IfGivenUp { drop, run };
  // Queues `body` and waits for it to hand its result over, at most the bound.
  errors::Result<void> run_job(std::function<void(const HandOver&)> body, IfGivenUp if_given_up);
  // What runs on the thread with no caller to hear of it fails unheard.
  static void run_unheard(const std::function<void()>& work) noexcept;
  void serve();

  const std::chrono::milliseconds bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The program's one: every call into the audio input goes through it, a
// stream's release too, but a stream's callbacks. Never destroyed: a stuck
// call may outlive everything else.
CallThread& calls();

}  // namespace audio_input
