// The thread of one batch dictation: it records until the stop, drops what is
// too short or too quiet, has the audio transcribed on the machine or by the
// cloud service (falling back to the machine), archives the recording and
// tells every page the outcome with one "asr:result" (or, during a quit, the
// quit: dictations_in_flight.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/event_sink.h"
#include "engine/cloud/cloud.h"
#include "engine/session/asr_event.h"
#include "engine/session/recording_state.h"

namespace asr {

// What the worker uses of the rest of the program; tests put fakes in their place.
struct DictationTools {
  // The recording with its Ogg/Opus file, encoded while the user spoke.
  std::function<errors::Result<Recording>(const StopFlag&, events::EventSink&)> capture;
  std::function<errors::Result<cloud::DictateResult>(std::span<const uint8_t> opus_file,
                                                     const cloud::DictateOptions&)>
      dictate;
  std::function<bool()> is_signed_in;
  std::function<errors::Result<std::string>(const WhisperContext&, std::span<const float>,
                                            const std::optional<std::string>&)>
      transcribe;
  // Archives the recording's file as it is; gives the archive name. Runs on
  // a thread of its own while the recording is transcribed.
  std::function<errors::Result<std::string>(std::span<const uint8_t> opus_file)> archive;
  // Removes an archived file again: the recording of a dictation that ended
  // without a text to store.
  std::function<errors::Result<void>(std::string_view name)> unarchive;
  std::function<errors::Result<std::string>(std::string_view text, std::string_view preset, bool auto_polish,
                                            const std::optional<std::string>& translate_to)>
      polish_cloud;

  // The microphone with the Opus encoder, the cloud client, Whisper and the archive.
  static DictationTools real();
};

// What a recording's start fixes for its worker.
struct DictationInputs {
  StopFlag stop = {};
  CancelFlag cancel = {};
  bool cloud_mode = false;
  std::optional<std::string> language = {};  // Whisper's language code; none to detect it
  bool auto_polish = true;
  WhisperContext context = {};  // the model loaded when the recording started, if any
};

// The worker's whole life; it sends nothing when the recording is cancelled.
// The recording's file is archived while it is transcribed, and kept only
// for a result the page stores (stored_by_page). From its stop on, the
// dictation is in flight (state.in_flight): once a quit begins, its outcome
// goes to the quit, not to the pages, and the quit decides whether its
// recording stays.
// It reads the polish options from `state` when it needs them, and ends the
// recording itself only when the microphone could not be opened (a result
// with `error_kind` "microphone_unavailable") or something threw: it never
// lets an exception out of its thread. An exception gives
// "asr:error" with "Dictation failed: ..." and a result with `error_kind`
// "asr_failed".
void dictation_worker(events::EventSink& events, RecordingState& state, const DictationInputs& inputs,
                      const DictationTools& tools);

}  // namespace asr
