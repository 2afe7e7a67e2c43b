// The local speech model: loading a Whisper model into a shared slot, and
// transcribing 16 kHz mono samples with it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/guarded.h"

struct whisper_context;  // whisper.cpp's loaded model

namespace asr {

// A loaded model, shared by every dictation that took it; whisper.cpp frees
// it when the last holder lets go, so replacing the model never disturbs a
// dictation that still uses the previous one.
using WhisperContext = std::shared_ptr<whisper_context>;

// The slot the recording state keeps the current model in: empty until the
// first successful load, replaced by each later one. Its lock is held only to
// copy or swap the handle, never while whisper.cpp works.
using WhisperSlot = guarded::Guarded<WhisperContext>;

// Loads the speech model named in the model catalogue and puts it in the
// slot. `model_type` appears only in the "Model not downloaded" message. A
// failed load leaves the slot as it was.
errors::Result<void> load_asr_model(WhisperSlot& whisper_ctx, std::string_view model_type);

// The transcript of the samples (16 kHz mono), with greedy decoding on four
// threads, in `language` or in the language whisper.cpp detects. A failure is
// logged and returned with the logged text, so that a caller can tell it from
// an empty transcript.
errors::Result<std::string> try_transcribe(const WhisperContext& context, std::span<const float> samples,
                                           const std::optional<std::string>& language);

// The same where a failure counts as nothing said: it gives "".
std::string transcribe(const WhisperContext& context, std::span<const float> samples,
                       const std::optional<std::string>& language);

}  // namespace asr
