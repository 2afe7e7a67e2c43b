#include "engine/session/dictation_worker.h"

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/opus/audio_archive.h"
#include "engine/speech/hallucination_filter.h"

namespace asr {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float kSampleRate = 16000.0f;
constexpr float kShortestSeconds = 0.5f;  // 8,000 samples pass
constexpr float kQuietestLevel = 0.005f;  // root mean square

DictationOutcome failure(std::string message, std::string_view kind) {
  return {.result = AsrEvent{.error_kind = std::string(kind)}, .error = std::move(message)};
}

void emit(events::EventSink& events, const DictationOutcome& outcome) {
  if (outcome.error) events.emit(kErrorEvent, *outcome.error);
  emit_asr_event(events, outcome.result);
}

// A failed upload without a model to fall back on: the page asks for a
// sign-in when there is no token or the service refused the one we sent.
std::string_view upload_error_kind(const errors::AppError& error, const DictationTools& tools) {
  if (!tools.is_signed_in()) return kNotSignedIn;
  if (error.message.find("HTTP 401") != std::string::npos) return kNotSignedIn;
  return kAsrFailed;
}

// The text to paste for a local transcript: the cloud's polished form (asked
// for whatever the auto-polish setting says), or the transcript itself when
// that fails or comes back blank.
std::string polished_or_transcript(RecordingState& state, const std::string& transcript, bool auto_polish,
                                   const DictationTools& tools) {
  const PolishOptions options = options_snapshot(state);
  auto polished = tools.polish_cloud(transcript, options.preset, auto_polish, options.translate_to);
  if (!polished) {
    logging::line("[asr] cloud polish failed, keeping raw transcript: " + polished.error().message);
    return transcript;
  }
  if (unicode::is_blank(*polished)) return transcript;
  return std::move(*polished);
}

}  // namespace

DictationTools DictationTools::real() {
  return {
      .capture = [](const StopFlag& stop, events::EventSink& events) { return capture_until_stopped(stop, events); },
      .dictate = cloud::dictate_opus,
      .is_signed_in = cloud::is_signed_in,
      .transcribe = try_transcribe,
      .archive = audio_archive::save_opus_file,
      // Whether the file was still there to remove is no matter here.
      .unarchive = [](std::string_view name) -> errors::Result<void> {
        if (auto removed = audio_archive::delete_audio(name); !removed) return errors::fail(removed.error());
        return {};
      },
      .polish_cloud = cloud::polish_cloud,
  };
}

namespace {

// The recording's file, written to the archive (durably: synced, then
// renamed) on a thread of its own while the recording is transcribed, so
// that the wait for the disk hides behind the upload's and does not grow the
// time from the stop to the result; and the dictation's place among those in
// flight, through which its outcome goes to the pages or to a quit. A file
// that is not kept by the time the dictation ends, neither named by the
// result sent (a result the page does not store, a failure, an exception)
// nor by the row of a quit that took the dictation over, is removed again: a
// recording that no history entry names would never be removed by retention
// or clearing.
class ArchiveWrite {
 public:
  // A file that could not be made is not written: its error is the name's.
  ArchiveWrite(const DictationTools& tools, const errors::Result<std::vector<uint8_t>>& file,
               DictationsInFlight& in_flight)
      : tools_(tools), recording_(written_.get_future().share()), place_(in_flight, recording_) {
    if (!file) {
      written_.set_value(errors::fail(file.error()));
      return;
    }
    // Written at the first look at its name when no thread can be started.
    writing_ = std::async(std::launch::async | std::launch::deferred,
                          [this, bytes = std::span<const uint8_t>(*file)] { written_.set_value(write(tools_, bytes)); });
  }
  ArchiveWrite(const ArchiveWrite&) = delete;
  ArchiveWrite& operator=(const ArchiveWrite&) = delete;

  ~ArchiveWrite() {
    if (place_.recording_kept_by_quit() || kept_) return;
    try {
      const errors::Result<std::string>& name = written();
      if (!name) return;
      if (auto removed = tools_.unarchive(*name); !removed) {
        logging::line(fmt::format("[asr] the recording {} of a dictation without a text stays: {}", *name,
                                  removed.error().message));
      }
    } catch (...) {
      // Nothing more can be done from here.
    }
  }

  // Waits for the write: the file's name, or why it could not be written.
  const errors::Result<std::string>& written() {
    if (writing_.valid()) writing_.wait();
    return recording_.get();
  }

  // The dictation's end: its outcome goes to the pages, unless a quit took
  // the dictation over. The file stays when the result sent names it.
  void end(events::EventSink& events, const DictationOutcome& outcome) {
    if (!place_.to_pages(outcome)) return;
    emit(events, outcome);
    if (outcome.result.audio_file) kept_ = true;
  }

 private:
  static errors::Result<std::string> write(const DictationTools& tools, std::span<const uint8_t> file) noexcept {
    try {
      return tools.archive(file);
    } catch (...) {
      return errors::fail(errors::current_exception_text());
    }
  }

  const DictationTools& tools_;
  std::promise<errors::Result<std::string>> written_;
  RecordingFile recording_;
  DictationsInFlight::Place place_;
  // Last: gone first, once the write has ended (it reads the recording's bytes).
  std::future<void> writing_;
  bool kept_ = false;
};

// What a stopped recording that passed the gates comes to: its transcript,
// from the cloud service or Whisper, filtered and polished, with its
// recording's name once the file is written; or why it failed.
DictationOutcome transcribe_recording(RecordingState& state, const DictationInputs& inputs,
                                      const DictationTools& tools, const Recording& recording, float duration,
                                      ArchiveWrite& archived) {
  // The recording's file, made while the user spoke: what is uploaded and
  // what is archived, never encoded again.
  const errors::Result<std::vector<uint8_t>>& opus_file = recording.opus_file;
  const auto start = Clock::now();
  std::string transcript;
  std::optional<std::string> cloud_text;  // the service's final text: nothing more to do
  if (inputs.cloud_mode) {
    if (!opus_file) {
      logging::line("[asr] opus encode failed: " + opus_file.error().message);
      return failure("Audio encode failed: " + opus_file.error().message, kAsrFailed);
    }
    const PolishOptions options = options_snapshot(state);
    const cloud::DictateOptions request{.input_language = inputs.language,
                                        .polish_preset = options.preset,
                                        .translate_to = options.translate_to,
                                        .auto_polish = inputs.auto_polish};
    logging::line(fmt::format("[asr] cloud dictate (lang={}, preset={}, translate={})",
                              errors::debug_optional(unicode::optional_excerpt(request.input_language)),
                              unicode::excerpt(request.polish_preset),
                              errors::debug_optional(unicode::optional_excerpt(request.translate_to))));
    auto dictated = tools.dictate(*opus_file, request);
    if (dictated) {
      transcript = std::move(dictated->raw_text);
      cloud_text = std::move(dictated->final_text);
    } else {
      logging::line("[asr] Cloud dictate failed: " + dictated.error().message);
      if (!inputs.context) {
        return failure("Cloud dictation failed: " + dictated.error().message,
                       upload_error_kind(dictated.error(), tools));
      }
      logging::line("[asr] Falling back to local transcription");
    }
  }
  if (!cloud_text) {
    auto transcribed = tools.transcribe(inputs.context, recording.samples, inputs.language);
    if (!transcribed) return failure(transcribed.error().message, kAsrFailed);
    transcript = std::move(*transcribed);
  }
  logging::line(fmt::format("[perf] dictation ({}): {:.1f}s (audio: {:.1f}s)",
                            inputs.cloud_mode ? "cloud" : "local",
                            std::chrono::duration<float>(Clock::now() - start).count(), duration));

  AsrEvent result{.raw_text = filter_hallucinations(transcript), .audio_duration_secs = duration};
  if (cloud_text && !unicode::is_blank(*cloud_text)) {
    // The filter applies to the raw transcript only: a text the service made
    // of a raw transcript that the filter empties ("thank you") is still
    // pasted and stored, with its recording.
    result.text = std::move(*cloud_text);
  } else if (cloud_text) {
    // A blank text is never pasted or stored: the transcript takes its
    // place, as when the local road's polish comes back blank. One that the
    // filter empties leaves nothing to paste.
    logging::line("[asr] the service's text is blank: keeping the transcript");
    result.text = result.raw_text;
  } else if (result.raw_text.empty()) {
    result.needs_polish = true;
  } else {
    result.text = polished_or_transcript(state, result.raw_text, inputs.auto_polish, tools);
  }
  // The recording stays exactly with a result that the page stores: any
  // other would belong to no history entry.
  if (stored_by_page(result)) {
    const errors::Result<std::string>& name = archived.written();
    if (name) {
      result.audio_file = *name;
    } else {
      logging::line("[asr] recording not saved: " + name.error().message);
      result.archive_error = name.error().message;
    }
  }
  return {.result = std::move(result)};
}

// An exception from anywhere in the dictation (a tool, the shell's emit) ends
// it as a failure: the recording does not stay in progress, and the page
// hears that the dictation failed unless it was cancelled.
DictationOutcome failure_after_exception(RecordingState& state, const DictationInputs& inputs, std::string_view what) {
  logging::line(fmt::format("[asr] dictation failed: {}", what));
  end_recording_if_current(state, inputs.stop);
  return failure(fmt::format("Dictation failed: {}", what), kAsrFailed);
}

// The worker's whole road; dictation_worker catches what it throws.
void run_dictation(events::EventSink& events, RecordingState& state, const DictationInputs& inputs,
                   const DictationTools& tools) {
  auto captured = tools.capture(inputs.stop, events);
  if (inputs.cancel->is_set()) return;  // the only look at the cancel flag
  if (!captured) {
    // Nobody will stop a recording whose microphone never opened; the next
    // press starts afresh (and looks at the system's devices again).
    end_recording_if_current(state, inputs.stop);
    emit(events, failure(captured.error().message, kMicrophoneUnavailable));
    return;
  }
  const float duration = static_cast<float>(captured->samples.size()) / kSampleRate;
  // The root mean square was summed as the samples arrived: in single
  // precision, in sample order, as the gate is defined.
  if (duration < kShortestSeconds || captured->loudness.rms() < kQuietestLevel) {
    emit_asr_event(events, AsrEvent{});
    return;
  }
  ArchiveWrite archived(tools, captured->opus_file, state.in_flight);
  DictationOutcome outcome;
  try {
    outcome = transcribe_recording(state, inputs, tools, *captured, duration, archived);
  } catch (...) {
    outcome = failure_after_exception(state, inputs, errors::current_exception_text());
  }
  archived.end(events, outcome);
}

}  // namespace

void dictation_worker(events::EventSink& events, RecordingState& state, const DictationInputs& inputs,
                      const DictationTools& tools) {
  try {
    run_dictation(events, state, inputs, tools);
  } catch (...) {
    try {
      const DictationOutcome outcome = failure_after_exception(state, inputs, errors::current_exception_text());
      if (!inputs.cancel->is_set()) emit(events, outcome);
    } catch (...) {
      // Nothing more can be told: the shell itself is failing.
    }
  }
}

}  // namespace asr
