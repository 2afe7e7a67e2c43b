/*
 * Turns a finished dictation's result into the JSON sent to the pages and into its history row,
 * both resting on one test of whether it is stored.
 */
#include "engine/session/asr_event.h"

#include "core/json_text.h"

namespace asr {

bool stored_by_page(const AsrEvent& event) { return !event.error_kind && !event.text.empty(); }

// Does not test stored_by_page itself; row_at_quit does so before calling.
DictationRow row_stored_by_page(const AsrEvent& event) {
  DictationRow row{.raw_text = event.raw_text.empty() ? event.text : event.raw_text, .audio_file = event.audio_file};
  // Compared after the fallback above: text "Hi" with an empty raw_text gives raw "Hi" and no
  // polished text.
  if (event.text != row.raw_text) row.polished_text = event.text;
  return row;
}

nlohmann::ordered_json to_json(const AsrEvent& event) {
  nlohmann::ordered_json json;
  json["text"] = event.text;
  json["raw_text"] = event.raw_text;
  json["needs_polish"] = event.needs_polish;
  json["is_final"] = event.is_final;
  json["audio_duration_secs"] = json_text::f32_number(event.audio_duration_secs);
  // Computed from the event at each call, so it cannot disagree with the text and error_kind sent
  // beside it.
  json["store"] = stored_by_page(event);
  if (event.audio_file) json["audio_file"] = *event.audio_file;
  if (event.archive_error) json["archive_error"] = *event.archive_error;
  if (event.error_kind) json["error_kind"] = *event.error_kind;
  return json;
}

void emit_asr_event(events::EventSink& events, const AsrEvent& event) { events.emit(kResultEvent, to_json(event)); }

}  // namespace asr
