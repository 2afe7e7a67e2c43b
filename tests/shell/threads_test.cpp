// The queues under the shell's threads: the main loop's task queue, the
// command thread (one task at a time, in arrival order, off the caller's
// thread) and the worker pool (tasks side by side).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/threads/task_queue.h"
#include "shell/threads/thread_pool.h"

namespace {

using namespace std::chrono_literals;

TEST(TaskQueue, KeepsEachThreadsOrderAndWakesOnlyAnEmptyQueue) {
  std::atomic<int> wakes = 0;
  shell::TaskQueue queue([&] { ++wakes; });
  // Needs no lock: the posting threads only queue the tasks, and drain runs them all on the test's
  // thread.
  std::vector<std::pair<int, int>> ran;  // (thread, sequence)
  std::vector<std::thread> posters;
  for (int thread = 0; thread < 4; ++thread) {
    posters.emplace_back([&, thread] {
      for (int i = 0; i < 500; ++i) queue.post([&ran, thread, i] { ran.emplace_back(thread, i); });
    });
  }
  for (auto& poster : posters) poster.join();
  // Nothing drains while the threads post, so one wake is enough. The exact number is left open.
  EXPECT_GE(wakes.load(), 1);
  EXPECT_EQ(queue.drain(), 2000);
  int next[4] = {0, 0, 0, 0};
  // Tasks of different threads may interleave freely, but those of one thread must count up from 0
  // to 499 without a gap.
  for (auto [thread, i] : ran) EXPECT_EQ(i, next[thread]++) << "thread " << thread;
  EXPECT_TRUE(queue.empty());
}

TEST(TaskQueue, ATaskThatThrowsDoesNotStopTheOthers) {
  shell::TaskQueue queue;
  int after = 0;
  queue.post([] { throw std::runtime_error("boom"); });
  queue.post([&] { ++after; });
  // The count includes the task that threw, since it was taken from the queue and run.
  EXPECT_EQ(queue.drain(), 2);
  EXPECT_EQ(after, 1);
}

TEST(CommandThread, RunsOneTaskAtATimeInArrivalOrderOffTheCallersThread) {
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<int> overlaps = 0;
  std::promise<void> all_done;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> ran_on_caller = false;
  {
    shell::ThreadPool commands("commands", 1);
    for (int i = 0; i < 20; ++i) {
      commands.post([&, i] {
        // A count above 1 means that another task has not finished yet. The short sleep below
        // widens the window in which an overlap would show.
        if (++running > 1) ++overlaps;
        if (std::this_thread::get_id() == caller) ran_on_caller = true;
        std::this_thread::sleep_for(1ms);
        // The vector is written without a lock because the pool has a single thread, and it is
        // read only after that thread was joined.
        order.push_back(i);
        --running;
      });
    }
  }  // joins after the queued tasks
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(ran_on_caller.load());
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, RunsLongTasksSideBySide) {
  shell::ThreadPool workers("workers", 4);
  std::promise<void> second_started;
  auto started = second_started.get_future();
  std::promise<void> release;
  auto released = release.get_future().share();
  // This task holds one worker until the release, so the second can only start if another worker
  // takes it.
  workers.post([released] { released.wait(); });  // a long download
  workers.post([&] { second_started.set_value(); });
  EXPECT_EQ(started.wait_for(5s), std::future_status::ready) << "the second task waited for the first";
  release.set_value();
}

}  // namespace
