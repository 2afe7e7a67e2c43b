#include "app/commands/quit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/detached_thread.h"
#include "core/log.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the stores, in order, on a thread of their own, and waits for them
// until `deadline`; a store still waiting then (for the database's lock, say)
// is given up, and named in the log.
void store_waiting_calls(std::vector<shell::Invocation> stores, const CommandContext& commands,
                         Clock::time_point deadline, std::chrono::milliseconds bound,
                         const std::optional<std::string>& running) {
  std::vector<std::string> names;
  for (const auto& call : stores) names.push_back(call.command);
  logging::line(fmt::format("[quit] storing what waited for the command thread{}: {}",
                            running ? fmt::format(" (busy with {})", *running) : std::string(),
                            fmt::join(names, ", ")));

  struct Progress {
    std::mutex mutex;
    std::condition_variable ended_one;
    size_t ended = 0;
  };
  auto progress = std::make_shared<Progress>();
  auto calls = std::make_shared<std::vector<shell::Invocation>>(std::move(stores));
  threads::spawn_detached([calls, &commands, progress] {
    for (auto& call : *calls) {
      dispatch(std::move(call), commands);
      std::lock_guard lock(progress->mutex);
      ++progress->ended;
      progress->ended_one.notify_all();
    }
  });
  std::unique_lock lock(progress->mutex);
  if (progress->ended_one.wait_until(lock, deadline, [&] { return progress->ended == names.size(); })) return;
  std::vector<std::string> lost(names.begin() + static_cast<std::ptrdiff_t>(progress->ended), names.end());
  logging::line(fmt::format("[quit] not stored within {} ms: {}", bound.count(), fmt::join(lost, ", ")));
}

}  // namespace

std::optional<db::ConnectionLock> finish_before_exit(shell::CommandsAtQuit& left, const CommandContext* commands,
                                                     db::Database& database, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::vector<shell::Invocation> stores, others;
  for (auto& call : left.waiting) {
    (commands && stored_at_quit(call.command) ? stores : others).push_back(std::move(call));
  }
  left.waiting = std::move(others);
  if (!stores.empty()) store_waiting_calls(std::move(stores), *commands, deadline, bound, left.running);
  return db::checkpoint_for_quit(database, deadline);
}

}  // namespace app
