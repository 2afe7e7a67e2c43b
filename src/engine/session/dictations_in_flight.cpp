#include "engine/session/dictations_in_flight.h"

#include <algorithm>
#include <utility>

namespace asr {
namespace {

// Whether the quit's row for this result (none: it had none in time) names
// the dictation's recording, so that the file must stay.
bool quit_names_recording(const std::optional<AsrEvent>& result) {
  if (!result) return true;
  if (stored_by_page(*result)) return result->audio_file.has_value();
  return result->error_kind.has_value();
}

// A dictation that ended without its outcome: something threw.
DictationOutcome failed() { return {.result = AsrEvent{.error_kind = std::string(kAsrFailed)}}; }

}  // namespace

std::optional<DictationRow> row_at_quit(const std::optional<AsrEvent>& result,
                                        const std::optional<std::string>& recording) {
  if (result && stored_by_page(*result)) return row_stored_by_page(*result);
  if (!quit_names_recording(result) || !recording) return std::nullopt;
  return DictationRow{.raw_text = "", .audio_file = recording};
}

std::optional<DictationRow> DictationAtQuit::row(std::chrono::steady_clock::time_point deadline) const {
  std::optional<std::string> name;
  try {
    if (recording.valid() && recording.wait_until(deadline) == std::future_status::ready && recording.get()) {
      name = *recording.get();
    }
  } catch (const std::future_error&) {
    // A write that never ran (no thread for it): there is no file.
  }
  return row_at_quit(result, name);
}

struct DictationsInFlight::Dictation {
  RecordingFile recording;
  std::optional<DictationOutcome> ended = {};  // while a quit waits for it
  bool taken_over = false;
};

DictationsInFlight::Place::Place(DictationsInFlight& all, RecordingFile recording)
    : all_(all), dictation_(std::make_shared<Dictation>(Dictation{.recording = std::move(recording)})) {
  std::lock_guard lock(all_.mutex_);
  if (all_.quit_ == Quit::took_over) {
    // Stopped after the quit stopped waiting: nobody stores it now, and its
    // recording stays for the next start to name.
    dictation_->taken_over = true;
    ++all_.taken_over_;
  } else {
    all_.in_flight_.push_back(dictation_);
  }
}

DictationsInFlight::Place::~Place() { (void)recording_kept_by_quit(); }

bool DictationsInFlight::Place::to_pages(const DictationOutcome& outcome) {
  std::lock_guard lock(all_.mutex_);
  ended_ = true;
  if (dictation_->taken_over) return false;
  if (all_.quit_ == Quit::none) {
    std::erase(all_.in_flight_, dictation_);
    return true;
  }
  dictation_->ended = outcome;
  all_.changed_.notify_all();
  return false;
}

bool DictationsInFlight::Place::recording_kept_by_quit() {
  if (!ended_) (void)to_pages(failed());
  std::lock_guard lock(all_.mutex_);
  if (dictation_->ended) return quit_names_recording(dictation_->ended->result);
  return dictation_->taken_over;
}

DictationsInFlight::TakenOver::TakenOver(TakenOver&& other) noexcept
    : dictations(std::move(other.dictations)),
      all_(std::exchange(other.all_, nullptr)),
      pages_(std::exchange(other.pages_, nullptr)) {}

DictationsInFlight::TakenOver::~TakenOver() {
  if (all_) all_->give_back(*pages_);
}

DictationsInFlight::TakenOver DictationsInFlight::take_over(std::chrono::steady_clock::time_point deadline,
                                                            events::EventSink& pages) {
  std::unique_lock lock(mutex_);
  quit_ = Quit::waiting;
  changed_.wait_until(lock, deadline, [this] {
    return std::ranges::all_of(in_flight_, [](const auto& dictation) { return dictation->ended.has_value(); });
  });
  TakenOver taken(*this, pages);
  for (const auto& dictation : in_flight_) {
    dictation->taken_over = true;
    taken.dictations.push_back(
        {.result = dictation->ended ? std::optional(dictation->ended->result) : std::nullopt,
         .recording = dictation->recording});
  }
  taken_over_ += in_flight_.size();
  in_flight_.clear();
  quit_ = Quit::took_over;
  return taken;
}

void DictationsInFlight::give_back(events::EventSink& pages) {
  size_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    quit_ = Quit::none;
    taken = std::exchange(taken_over_, 0);
  }
  for (size_t i = 0; i < taken; ++i) {
    try {
      emit_asr_event(pages, AsrEvent{});
    } catch (...) {
      // A page that cannot be told waits on; nothing more can be done here.
    }
  }
}

}  // namespace asr
