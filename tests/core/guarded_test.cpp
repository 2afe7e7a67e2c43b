/*
 * Checks when a Guarded value becomes poisoned and which ways of locking still reach it
 * afterwards. An exception that leaves a scope holding the lock sets the mark; an error returned
 * as a value does not. A plain lock then fails, while the variants that ignore poison still hand
 * out the value.
 */
#include "core/guarded.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "support/poison.h"

namespace {

using guarded::Guarded;

TEST(GuardedTest, AnExceptionThroughAHeldLockPoisonsForGood) {
  Guarded<int> state(1);
  try {
    auto lock = state.lock();
    ASSERT_TRUE(lock);
    **lock = 2;
    throw std::runtime_error("worker failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_poisoned());
  // Tried twice, because a refused attempt must not clear the mark.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = state.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "poisoned lock: another task failed inside");
  }
  // The lock itself was released: a caller that carries on anyway gets the value.
  EXPECT_EQ(*state.lock_ignoring_poison(), 2);
}

TEST(GuardedTest, ReturningAnErrorUnderTheLockLeavesNoMark) {
  Guarded<int> state(0);
  auto work = [&]() -> errors::Result<void> {
    auto lock = state.lock();
    if (!lock) return errors::fail(lock.error());
    return errors::fail("ordinary failure");
  };
  EXPECT_FALSE(work());
  EXPECT_FALSE(state.is_poisoned());
  EXPECT_TRUE(state.lock());
}

TEST(GuardedTest, ALockTakenWhileUnwindingOnlyPoisonsOnANewException) {
  Guarded<int> state(0);
  struct TakesLockInDestructor {
    Guarded<int>& state;
    // This runs while "unrelated" is already unwinding the stack. An exception is in flight both
    // when the lock is taken and when it is released, so its mere presence must not count as a
    // failure under the lock.
    ~TakesLockInDestructor() { auto lock = state.lock(); }
  };
  try {
    TakesLockInDestructor cleanup{state};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.is_poisoned());
}

TEST(GuardedTest, PoisonFromAnotherThreadIsSeenHere) {
  Guarded<int> state(0);
  std::thread worker([&] {
    try {
      auto lock = state.lock();
      throw std::runtime_error("boom");
    } catch (...) {
    }
  });
  worker.join();
  EXPECT_FALSE(state.lock());
}

TEST(GuardedTest, ABoundedWaitGivesUpOnAHeldLockAndTakesAFreeOne) {
  Guarded<int> state(7);
  std::promise<void> taken, release;
  std::thread holder([&] {
    auto lock = state.lock();
    taken.set_value();
    release.get_future().wait();
  });
  // Waits until the holder really has the lock; otherwise the bounded wait below could win the
  // race and succeed.
  taken.get_future().wait();
  EXPECT_FALSE(state.lock_ignoring_poison_within(std::chrono::milliseconds(50)));
  release.set_value();
  holder.join();

  // Now the lock is free but poisoned, and the bounded variant must still return the value.
  test_support::poison(state);
  auto lock = state.lock_ignoring_poison_within(std::chrono::milliseconds(50));
  ASSERT_TRUE(lock);
  EXPECT_EQ(**lock, 7);
}

}  // namespace
