// "asr:result", the one event with which a dictation ends, and the history
// row that a stored result becomes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_sink.h"

namespace asr {

inline constexpr std::string_view kResultEvent = "asr:result";
inline constexpr std::string_view kErrorEvent = "asr:error";  // its payload: a bare text

inline constexpr std::string_view kAsrFailed = "asr_failed";
inline constexpr std::string_view kNotSignedIn = "not_signed_in";
// The default input device could not be opened, even after a fresh look at
// the system's devices: nothing was recorded.
inline constexpr std::string_view kMicrophoneUnavailable = "microphone_unavailable";

// The payload of "asr:result", its members in this order; the optional ones
// are left out when absent.
struct AsrEvent {
  std::string text = {};      // what to paste
  std::string raw_text = {};  // the transcript after the hallucination filter
  bool needs_polish = false;
  bool is_final = true;
  float audio_duration_secs = 0.0f;  // 0 when the dictation was dropped or failed
  std::optional<std::string> audio_file = {};  // the archived recording's file name
  // Why a recording that should have been archived was not (a full disk,
  // say), so that the page can tell the user the dictation was not saved.
  std::optional<std::string> archive_error = {};
  std::optional<std::string> error_kind = {};  // kAsrFailed, kNotSignedIn or kMicrophoneUnavailable
};

// Whether the page stores this result in the history (and pastes it): when it
// has a text to paste. The one rule for both sides: the event tells the page
// (`store`), and the worker keeps a recording exactly for these results, so
// that every stored dictation names its recording and none stays unnamed.
// A cloud result whose raw transcript the filter emptied counts too.
bool stored_by_page(const AsrEvent& event);

// A dictation's history row.
struct DictationRow {
  std::string raw_text;
  std::optional<std::string> polished_text = {};
  std::optional<std::string> audio_file = {};

  bool operator==(const DictationRow&) const = default;
};

// The row the recorder page stores for a result it stores (its raw text, or
// the text when the filter emptied it; the text as the polished one when it
// differs; the recording), for a quit that stores the result in the page's
// place. It must stay the page's rule (web/recorder/dictation/Dictation.ts).
DictationRow row_stored_by_page(const AsrEvent& event);

// The JSON form; `store` (stored_by_page) follows `audio_duration_secs`.
nlohmann::ordered_json to_json(const AsrEvent& event);

// Sends "asr:result" to every page.
void emit_asr_event(events::EventSink& events, const AsrEvent& event);

}  // namespace asr
