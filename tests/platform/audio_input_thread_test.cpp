#include "platform/audio_input_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A door a call waits at until the test opens it, as a call into a sound
// server that stopped answering waits.
class Door {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_until_someone_waits() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool open_ = false;
};

// What a call made: it notes the thread that releases it.
struct Made {
  explicit Made(std::atomic<std::thread::id>* released_on) : released_on(released_on) {}
  Made(Made&& other) noexcept : released_on(std::exchange(other.released_on, nullptr)) {}
  Made& operator=(Made&&) = delete;
  ~Made() {
    if (released_on) released_on->store(std::this_thread::get_id());
  }
  std::atomic<std::thread::id>* released_on;
};

TEST(AudioInputThreadTest, CallsRunOneAtATimeOnTheThreadAndAnswerTheirCallers) {
  audio_input::CallThread calls;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<std::thread::id> ran_on;
  std::vector<std::thread> callers;
  std::vector<errors::Result<int>> answers(8, 0);
  for (int caller = 0; caller < 8; ++caller) {
    callers.emplace_back([&, caller] {
      answers[caller] = calls.run<int>([&, caller]() -> errors::Result<int> {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ran_on = std::this_thread::get_id();
        std::this_thread::yield();
        inside.fetch_sub(1);
        if (caller == 7) return errors::fail("the service's own text");
        return caller * 10;
      });
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_FALSE(overlapped);
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  for (int caller = 0; caller < 7; ++caller) EXPECT_EQ(answers[caller], caller * 10);
  EXPECT_EQ(answers[7], errors::fail("the service's own text"));
  EXPECT_EQ(calls.run<int>([]() -> errors::Result<int> { throw std::runtime_error("thrown"); }),
            errors::fail("thrown"));
}

// A call that does not return within the bound costs its caller the bound;
// the calls behind it wait their own bound and, not started by then, never
// run. What the stuck call makes when it returns is released on the thread,
// and the next call runs as usual.
TEST(AudioInputThreadTest, AStuckCallCostsItsCallersTheBoundAndItsLateResultIsReleasedThere) {
  audio_input::CallThread calls(300ms);
  Door door;
  std::atomic<std::thread::id> released_on;
  std::atomic<std::thread::id> stuck_on;
  std::optional<errors::Result<Made>> stuck_answer;
  std::thread stuck_caller([&] {
    stuck_answer.emplace(calls.run<Made>([&]() -> errors::Result<Made> {
      stuck_on = std::this_thread::get_id();
      door.wait();
      return Made(&released_on);
    }));
  });
  door.wait_until_someone_waits();
  bool behind_ran = false;
  auto behind = calls.run<int>([&]() -> errors::Result<int> {
    behind_ran = true;
    return 1;
  });
  stuck_caller.join();
  ASSERT_TRUE(stuck_answer);
  EXPECT_EQ(*stuck_answer, errors::fail(std::string(audio_input::kNotAnswering)));
  EXPECT_EQ(behind, errors::fail(std::string(audio_input::kNotAnswering)));

  door.open();
  EXPECT_EQ(calls.run<int>([]() -> errors::Result<int> { return 2; }), 2);
  EXPECT_FALSE(behind_ran);
  EXPECT_EQ(released_on.load(), stuck_on.load()) << "the late result is released on the call thread";
}

// A release is never dropped: one that cannot start within the bound (a call
// stuck before it) fails its caller with the bound and ends once it can,
// saying it was late; the calls behind it wait their bound meanwhile. One
// asked for by what the thread itself runs (a late call's result let go)
// runs there at once instead of waiting behind itself.
TEST(AudioInputThreadTest, AReleaseIsNeverDroppedAndOneThatEndsLateSaysSo) {
  audio_input::CallThread calls(300ms);
  Door door;
  std::thread stuck_caller([&] {
    (void)calls.run<int>([&]() -> errors::Result<int> {
      door.wait();
      return 0;
    });
  });
  door.wait_until_someone_waits();
  std::atomic<bool> released{false};
  std::atomic<bool> told_late{false};
  EXPECT_EQ(calls.release([&] { released = true; }, [&] { told_late = true; }),
            errors::fail(std::string(audio_input::kNotAnswering)));
  EXPECT_EQ(calls.run<int>([]() -> errors::Result<int> { return 1; }),
            errors::fail(std::string(audio_input::kNotAnswering)));
  stuck_caller.join();
  EXPECT_FALSE(released);

  door.open();
  EXPECT_EQ(calls.run<int>([]() -> errors::Result<int> { return 2; }), 2);
  EXPECT_TRUE(released);
  EXPECT_TRUE(told_late);

  bool late_again = false;
  EXPECT_TRUE(calls.release([] {}, [&] { late_again = true; }));
  EXPECT_FALSE(late_again);

  EXPECT_EQ(calls.run<int>([&]() -> errors::Result<int> {
              bool at_once = false;
              if (!calls.release([&] { at_once = true; })) return 0;
              return at_once ? 3 : 0;
            }),
            3);
}

}  // namespace
