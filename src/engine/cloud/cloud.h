// The backend's client of the Tarnwick cloud service: blocking POST requests
// that carry the user's sign-in token as a bearer credential.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictation_records.h"
#include "core/errors.h"
#include "core/overridable.h"

namespace cloud {

// The service's address when the setting api_base_url is absent or empty.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.tarnwick.app";

// True when a sign-in token is stored and not empty.
bool is_signed_in();

// Uploads one Ogg/Opus recording for transcription and processing. The
// recording is lent for the call; it is sent as it is, never copied whole.
errors::Result<DictateResult> dictate_opus(std::span<const uint8_t> audio, const DictateOptions& options);

// Polishes a local transcript by preset; the reply's final_text unchanged.
errors::Result<std::string> polish_cloud(std::string_view text, std::string_view preset,
                                         bool auto_polish,
                                         const std::optional<std::string>& translate_to);

// Rewrites a text under a system prompt; the reply's text, trimmed.
errors::Result<std::string> polish_text_cloud(std::string_view text, std::string_view system_prompt);

// Asks the service whether `polished` renders `input` faithfully; any trouble counts as a pass.
bool validate_polish_llm(std::string_view input, std::string_view polished,
                         std::string_view system_prompt);

// The time-out of one attempt of each call, and the pause after a failed
// attempt of the calls that pause.
struct Timing {
  std::chrono::milliseconds dictate_timeout{30'000};
  std::chrono::milliseconds polish_timeout{15'000};
  std::chrono::milliseconds prompt_polish_timeout{15'000};
  std::chrono::milliseconds validate_timeout{10'000};
  std::chrono::milliseconds retry_pause{500};
};

Timing timing();

// Tests shorten the waits for the life of this object.
class ScopedTiming : overridable::Scoped<Timing> {
 public:
  explicit ScopedTiming(Timing timing);
};

}  // namespace cloud
