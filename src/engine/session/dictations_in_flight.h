// The dictations between their stop and their end, and the quit (or the
// restart after an update) that takes them over.
//
// A dictation's outcome normally goes to the pages, and the recorder page
// stores its row. During a quit that road is gone: the command thread that
// would store the row is stopped, and the page may be gone too. So once a
// quit begins, the outcomes come to the quit instead, which waits for them
// within its bound and stores their rows itself (app/commands/quit.h). A
// dictation still in flight when the quit stops waiting is stored as an entry
// without a text that names its recording, which the History tab's retry
// transcribes like any other; its worker then sends nothing and removes
// nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/event_sink.h"
#include "engine/session/asr_event.h"

namespace asr {

// How a dictation ends: its result, after an "asr:error" with this text when it failed.
struct DictationOutcome {
  AsrEvent result;
  std::optional<std::string> error = {};
};

// The recording's archive name once its file is whole (written, synced and
// renamed), or why it could not be written.
using RecordingFile = std::shared_future<errors::Result<std::string>>;

// What a quit stores of a dictation it took over, given its result (none
// when it had none in time) and its recording's archive name (none when the
// file is not whole):
// - a result the page stores: the page's row (row_stored_by_page);
// - a result in which nothing was heard (no text, no failure): nothing;
// - no result, or a failed one: an entry without a text naming the
//   recording, for the History tab's retry; nothing without a recording.
std::optional<DictationRow> row_at_quit(const std::optional<AsrEvent>& result,
                                        const std::optional<std::string>& recording);

// A dictation that a quit took over.
struct DictationAtQuit {
  std::optional<AsrEvent> result;  // none when it had none in time
  RecordingFile recording;

  // Its row (row_at_quit), with the recording as its file is by `deadline`.
  std::optional<DictationRow> row(std::chrono::steady_clock::time_point deadline) const;
};

class DictationsInFlight {
  struct Dictation;

 public:
  DictationsInFlight() = default;
  DictationsInFlight(const DictationsInFlight&) = delete;
  DictationsInFlight& operator=(const DictationsInFlight&) = delete;

  // One dictation from its stop (its recording being written) to its end,
  // held by its worker.
  class Place {
   public:
    Place(DictationsInFlight& all, RecordingFile recording);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The dictation's end: true when its outcome goes to the pages, as
    // usual; false when a quit has taken the dictation over and stores what
    // it can of it.
    bool to_pages(const DictationOutcome& outcome);

    // The worker is done with the dictation (one that did not end, because
    // something threw, ends as failed): true when the quit names the
    // recording in a row, so that its file stays whatever the outcome.
    bool recording_kept_by_quit();

   private:
    DictationsInFlight& all_;
    std::shared_ptr<Dictation> dictation_;
    bool ended_ = false;
  };

  // What a quit took over. Letting go of it means a restart that did not
  // happen: outcomes go to the pages again, and each dictation taken over is
  // told to them as one that ended with nothing to store (the empty result),
  // so that the recorder page does not wait for it for ever. A quit holds it
  // until the process ends.
  class TakenOver {
   public:
    TakenOver(DictationsInFlight& all, events::EventSink& pages) : all_(&all), pages_(&pages) {}
    TakenOver(TakenOver&& other) noexcept;
    TakenOver& operator=(TakenOver&&) = delete;
    ~TakenOver();

    std::vector<DictationAtQuit> dictations;

   private:
    DictationsInFlight* all_;
    events::EventSink* pages_;
  };

  // A quit: from now on no outcome goes to the pages. Waits until `deadline`
  // for each dictation in flight, and each that stops meanwhile, to end, and
  // takes them over; those still in flight then are left to their workers,
  // which send nothing and remove nothing. So are those that stop later.
  TakenOver take_over(std::chrono::steady_clock::time_point deadline, events::EventSink& pages);

 private:
  void give_back(events::EventSink& pages);

  std::mutex mutex_;
  std::condition_variable changed_;
  enum class Quit { none, waiting, took_over } quit_ = Quit::none;
  std::vector<std::shared_ptr<Dictation>> in_flight_;  // those the quit has not taken over
  size_t taken_over_ = 0;  // told to the pages if the quit is given back
};

}  // namespace asr
