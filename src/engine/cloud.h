// The backend's client of the Tarnwick cloud service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace cloud {

// Options of one cloud dictation; each becomes a multipart part.
struct DictateOptions {
  std::optional<std::string> input_language;
  std::string polish_preset;
  std::optional<std::string> translate_to;
  bool auto_polish = true;
};

// The service's answer to a dictation.
struct DictateResult {
  std::string raw_text;
  std::string final_text;
  std::optional<std::string> language;
};

// True when a sign-in token is stored and not empty.
bool is_signed_in();

// Uploads one Ogg/Opus recording for transcription and processing.
errors::Result<DictateResult> dictate_opus(std::vector<uint8_t> audio, const DictateOptions& options);

// Polishes a local transcript by preset.
errors::Result<std::string> polish_cloud(std::string_view text, std::string_view preset,
                                         bool auto_polish,
                                         const std::optional<std::string>& translate_to);

// Rewrites a text under a system prompt.
errors::Result<std::string> polish_text_cloud(std::string_view text, std::string_view system_prompt);

// Asks the service whether `polished` renders `input` faithfully; any trouble counts as a pass.
bool validate_polish_llm(std::string_view input, std::string_view polished,
                         std::string_view system_prompt);

}  // namespace cloud
