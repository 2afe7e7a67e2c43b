#include "app/commands/quit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/detached_thread.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/session/recording_state.h"
#include "store/history.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// The part of a quit's bound the clipboard may take, after the dictations'
// wait: a clipboard manager answers at once, or not at all.
constexpr std::chrono::milliseconds kClipboardAtQuit{1000};

// The stores of a quit, run in the order they come, on a thread of their
// own that the quit waits for only until its deadline: a store may wait for
// the database's lock, which a command or another program can keep.
class Stores {
 public:
  void add(std::string name, std::function<void()> store) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->names.push_back(std::move(name));
      shared_->waiting.push_back(std::move(store));
    }
    shared_->changed.notify_all();
    if (!started_) {
      started_ = true;
      threads::spawn_detached([shared = shared_] { run(*shared); });
    }
  }

  // No more stores: waits until each has ended, or until `deadline`, and
  // names those that had not in the log.
  void finish(Clock::time_point deadline, std::chrono::milliseconds bound) {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    shared_->changed.notify_all();
    auto& names = shared_->names;
    if (shared_->changed.wait_until(lock, deadline, [&] { return shared_->ended == names.size(); })) return;
    std::vector<std::string> lost(names.begin() + static_cast<std::ptrdiff_t>(shared_->ended), names.end());
    logging::line(fmt::format("[quit] not stored within {} ms: {}", bound.count(), fmt::join(lost, ", ")));
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> waiting;
    std::vector<std::string> names;  // of every store added, in order
    size_t ended = 0;
    bool closed = false;
  };

  static void run(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    while (true) {
      shared.changed.wait(lock, [&] { return !shared.waiting.empty() || shared.closed; });
      if (shared.waiting.empty()) return;
      auto store = std::move(shared.waiting.front());
      shared.waiting.pop_front();
      lock.unlock();
      store();
      lock.lock();
      ++shared.ended;
      shared.changed.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool started_ = false;
};

// The calls that waited for the command thread, through the table.
void store_waiting_calls(Stores& stores, std::vector<shell::Invocation> calls, const CommandContext& commands,
                         const std::optional<std::string>& running) {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.command);
  logging::line(fmt::format("[quit] storing what waited for the command thread{}: {}",
                            running ? fmt::format(" (busy with {})", *running) : std::string(),
                            fmt::join(names, ", ")));
  for (auto& call : calls) {
    auto owned = std::make_shared<shell::Invocation>(std::move(call));
    stores.add(owned->command, [owned, &commands] { dispatch(std::move(*owned), commands); });
  }
}

// The rows of the dictations the quit took over, each said in the log.
void store_dictations(Stores& stores, const std::vector<asr::DictationAtQuit>& dictations, db::Database& database,
                      Clock::time_point results_deadline, std::chrono::milliseconds waited) {
  for (const auto& dictation : dictations) {
    const std::optional<asr::DictationRow> row = dictation.row(results_deadline);
    const char* how = !dictation.result                ? "had no result within"
                      : dictation.result->error_kind ? "failed within"
                                                     : "ended within";
    const std::string what = fmt::format("a dictation {} {} ms of the quit", how, waited.count());
    if (!row) {
      logging::line(fmt::format("[quit] {}: nothing to store (no text, and no recording to keep)", what));
      continue;
    }
    const std::string recording = row->audio_file ? *row->audio_file : std::string("no recording");
    logging::line(fmt::format("[quit] {}: storing {} ({}){}", what, row->raw_text.empty() ? "its recording" : "its text",
                              recording,
                              row->raw_text.empty() ? ", without a text, for the History tab's retry" : ""));
    stores.add(fmt::format("dictation ({})", recording), [row = *row, &database] {
      auto stored = history::save_history_at_quit(database, row.raw_text, row.polished_text, row.audio_file);
      if (!stored) {
        logging::line(fmt::format("[quit] could not store a dictation ({}), whose recording stays for the next "
                                  "start: {}",
                                  row.audio_file.value_or("no recording"), unicode::excerpt(stored.error().display())));
      }
    });
  }
}

}  // namespace

HeldAtQuit finish_before_exit(shell::CommandsAtQuit& left, const CommandContext* commands, db::Database& database,
                              std::chrono::milliseconds bound) {
  const auto start = Clock::now();
  const auto deadline = start + bound;
  Stores stores;

  std::vector<shell::Invocation> calls, others;
  for (auto& call : left.waiting) {
    (commands && stored_at_quit(call.command) ? calls : others).push_back(std::move(call));
  }
  left.waiting = std::move(others);
  if (!calls.empty()) store_waiting_calls(stores, std::move(calls), *commands, left.running);

  // The rest of the bound stores their rows and checkpoints.
  const auto waited = bound * 2 / 3;
  std::optional<asr::DictationsInFlight::TakenOver> dictations;
  if (auto* recording = commands ? commands->state.get<asr::RecordingState>() : nullptr) {
    dictations.emplace(recording->in_flight.take_over(start + waited, commands->shell));
    store_dictations(stores, dictations->dictations, database, start + waited,
                     std::chrono::duration_cast<std::chrono::milliseconds>(waited));
  }
  // While the stores run, and once no result reaches a page (so no paste
  // begins): the user's clipboard text, which a paste may hold and which may
  // end with the program.
  if (commands) commands->desktop.keep_clipboard_beyond_exit(std::min(Clock::now() + kClipboardAtQuit, deadline));
  stores.finish(deadline, bound);
  return {.dictations = std::move(dictations), .database = db::checkpoint_for_quit(database, deadline)};
}

}  // namespace app
