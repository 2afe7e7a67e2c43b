/*
 * Adapts the cloud dictation to the history's types: the request's fields become cloud options,
 * the audio is moved on, and the cloud's raw and final texts come back as the answer, or its error
 * instead.
 */
#include "engine/history_cloud.h"

#include "engine/cloud.h"

namespace history_cloud {

errors::Result<history::DictationAnswer> dictate(std::vector<uint8_t> audio,
                                                 const history::DictationRequest& request) {
  cloud::DictateOptions options{
      .input_language = request.input_language,
      .polish_preset = request.polish_preset,
      .translate_to = request.translate_to,
      .auto_polish = request.auto_polish,
  };
  auto result = cloud::dictate_opus(std::move(audio), options);
  if (!result) return errors::fail(result.error());
  return history::DictationAnswer{std::move(result->raw_text), std::move(result->final_text)};
}

}  // namespace history_cloud
