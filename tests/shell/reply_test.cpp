/*
 * Checks that a reply runs its callback exactly once, whether it is answered, answered again,
 * dropped, moved or raced for by threads. The single-threaded tests count the calls in an Outcome
 * and close an inner scope first, so the reply's destructor has run before the count is read. A
 * separate test covers the store that keeps one shared record per type.
 */
#include "shell/reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/state_store.h"

namespace {

struct Outcome {
  int calls = 0;
  bool ok = false;
  nlohmann::json value;
};

// The callback holds a reference, so the Outcome must be declared before the reply and outlive it.
shell::Reply recording_reply(Outcome& outcome) {
  return shell::Reply([&outcome](bool ok, nlohmann::json value) {
    ++outcome.calls;
    outcome.ok = ok;
    outcome.value = std::move(value);
  });
}

TEST(Reply, SettlesOnceWithTheFirstAnswer) {
  Outcome outcome;
  {
    auto reply = recording_reply(outcome);
    reply.resolve(42);
    reply.reject("late");
    reply.resolve(7);
    EXPECT_TRUE(reply.settled());
  }
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, 42);
}

TEST(Reply, DroppedUnansweredRejects) {
  Outcome outcome;
  { auto reply = recording_reply(outcome); }
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, std::string(shell::Reply::kDropped));
}

TEST(Reply, MovedReplySettlesOnlyThroughItsNewOwner) {
  Outcome outcome;
  {
    auto first = recording_reply(outcome);
    shell::Reply second = std::move(first);
    EXPECT_EQ(outcome.calls, 0);
    second.reject(nlohmann::json{{"message", "no"}});
  }
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.value, (nlohmann::json{{"message", "no"}}));

  Outcome replaced;
  auto target = recording_reply(replaced);
  // Assigning over an unanswered reply rejects the old one at once. The new one stays unanswered
  // and rejects into outcome when the test ends, after its checks.
  target = recording_reply(outcome);  // the replaced reply was unanswered
  EXPECT_EQ(replaced.calls, 1);
  EXPECT_FALSE(replaced.ok);
}

TEST(Reply, RacingThreadsSettleItOnce) {
  std::atomic<int> calls = 0;
  shell::Reply reply([&](bool, nlohmann::json) { ++calls; });
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&reply, i] { reply.resolve(i); });
  // Destroying a jthread joins it, so all eight attempts are over before the count is read.
  threads.clear();
  EXPECT_EQ(calls, 1);
}

TEST(StateStore, FirstRecordOfATypeWins) {
  shell::StateStore store;
  EXPECT_EQ(store.get<int>(), nullptr);
  EXPECT_TRUE(store.manage(std::make_shared<int>(1)));
  // A second record of the same type is refused and the first stays in place. Another type has its
  // own slot.
  EXPECT_FALSE(store.manage(std::make_shared<int>(2)));
  EXPECT_TRUE(store.manage(std::make_shared<std::string>("text")));
  ASSERT_NE(store.get<int>(), nullptr);
  EXPECT_EQ(*store.get<int>(), 1);
  EXPECT_EQ(*store.get<std::string>(), "text");
}

}  // namespace
