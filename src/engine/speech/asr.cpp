/*
 * Loads the catalogue's speech model into a shared slot and turns samples into text with it
 * through whisper.cpp. Model and decoding state are kept apart: loading makes a context without a
 * state, and each transcription creates and frees its own. Loading does its checks and its slow
 * work before it takes the slot's lock, so a failure leaves the earlier model in place.
 * Transcription works on the handle its caller passes in and never touches the slot. Its failures
 * are logged and returned as errors, which the simpler entry point turns into an empty text.
 */
#include "engine/speech/asr.h"

#include <whisper.h>

#include <climits>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/native/library_log.h"
#include "store/config.h"
#include "store/model_manager.h"

namespace asr {
namespace {

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;  // whisper.cpp's own default is on
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = {.n_heads = 0, .heads = nullptr};
  params.dtw_mem_size = 128 * 1024 * 1024;
  return params;
}

whisper_full_params transcription_params(const std::optional<std::string>& language) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;  // whisper.cpp's greedy default tries 5
  // A code that holds a NUL cannot be handed over whole; it counts as none.
  bool usable = language && language->find('\0') == std::string::npos;
  // The pointer is borrowed from the caller's string, so `language` must outlive the returned
  // parameters. In try_transcribe it does: the reference it was given stays valid through the
  // whole whisper.cpp call.
  params.language = usable ? language->c_str() : nullptr;  // none: whisper.cpp detects it
  params.n_threads = 4;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  return params;
}

// The three decoder codes share one wording but keep their number, so -8 reads "the decoder failed
// (whisper.cpp error -8)" and can still be told from -7 in the log.
std::string describe_whisper_result(int code) {
  switch (code) {
    case -2: return "could not compute the log-mel spectrogram (whisper.cpp error -2)";
    case -3: return "could not detect the language (whisper.cpp error -3)";
    case -6: return "the encoder failed (whisper.cpp error -6)";
    case -7:
    case -8:
    case -9: return fmt::format("the decoder failed (whisper.cpp error {})", code);
    default: return fmt::format("whisper.cpp error {}", code);
  }
}

// Decoding state of one transcription, freed on every road out.
struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using State = std::unique_ptr<whisper_state, StateDeleter>;

}  // namespace

errors::Result<void> load_asr_model(WhisperSlot& whisper_ctx, std::string_view model_type) {
  const config::ModelsConfig catalogue = config::load_models_config();
  auto models_dir = model_manager::get_models_dir();
  if (!models_dir) return errors::fail(models_dir.error());
  const std::filesystem::path path =
      *models_dir / catalogue.asr.model_id / catalogue.asr.model_file;

  // Only existence counts. A name holding a NUL cannot be asked about: the
  // system would see a shorter name, so it counts as missing.
  const std::string& bytes = path.native();
  // With an error code passed in, exists() reports a failed query here instead of throwing; a path
  // that cannot be queried then counts as not downloaded.
  std::error_code error;
  bool exists = bytes.find('\0') == std::string::npos && std::filesystem::exists(path, error);
  if (!exists || error) return errors::fail(fmt::format("Model not downloaded: {}", unicode::excerpt(model_type)));

  // whisper.cpp takes a UTF-8 text; another name is handed over empty and fails to open.
  std::string text = unicode::is_valid_utf8(bytes) ? bytes : std::string();
  if (auto nul = text.find('\0'); nul != std::string::npos) {
    return errors::fail(fmt::format(
        "Failed to load Whisper model: A null byte was detected in a user-provided string. "
        "Index: {}",
        nul));
  }
  // The lambda ends the life of `load` as soon as whisper.cpp returns, before the result is looked
  // at. No lock is held during the load, so the slot stays usable meanwhile.
  whisper_context* loaded = [&] {
    native_log::ModelLoad load;
    return whisper_init_from_file_with_params_no_state(text.c_str(), context_params());
  }();
  if (!loaded) {
    return errors::fail("Failed to load Whisper model: Failed to create a new whisper context.");
  }
  WhisperContext context(loaded, whisper_free);

  // Declared after `context`, the lock is destroyed before it. That order lets the previous model,
  // swapped into `context`, be freed with the slot already unlocked.
  auto slot = whisper_ctx.lock();
  if (!slot) return errors::fail(slot.error());  // the new context is freed on the way out
  std::swap(**slot, context);
  return {};  // `context` now holds the previous model, released after the lock
}

errors::Result<std::string> try_transcribe(const WhisperContext& context, std::span<const float> samples,
                                           const std::optional<std::string>& language) {
  auto failure = [](std::string text) {
    logging::line(text);
    return errors::fail(std::move(text));
  };
  // A null context is never handed to whisper.cpp; it gives a null state, and the message below
  // tells the two cases apart.
  State state(context ? whisper_init_state(context.get()) : nullptr);
  if (!state) {
    return failure(context ? "Failed to create whisper state: whisper.cpp could not set up a decoding state"
                           : "Failed to create whisper state: no model is loaded");
  }
  const whisper_full_params params = transcription_params(language);
  if (samples.empty()) return failure("Whisper transcription failed: the sample buffer is empty");
  // whisper.cpp counts samples in an int, so the cast below would overflow beyond 2147483647
  // samples, about 37 hours at 16 kHz.
  if (samples.size() > static_cast<size_t>(INT_MAX)) {
    return failure(fmt::format("Whisper transcription failed: {} samples are more than whisper.cpp takes",
                               samples.size()));
  }
  int result = whisper_full_with_state(context.get(), state.get(), params, samples.data(),
                                       static_cast<int>(samples.size()));
  if (result != 0) return failure("Whisper transcription failed: " + describe_whisper_result(result));

  std::string joined;
  const int segments = whisper_full_n_segments_from_state(state.get());
  // Segments are joined without a separator because whisper.cpp's text usually carries its own
  // leading space: " Hello" and " world" become " Hello world", and the trim removes the first
  // space.
  for (int i = 0; i < segments; ++i) {
    if (const char* text = whisper_full_get_segment_text_from_state(state.get(), i)) {
      joined += unicode::decode_to_utf8(text, "");
    }
  }
  return std::string(unicode::trim(joined));
}

std::string transcribe(const WhisperContext& context, std::span<const float> samples,
                       const std::optional<std::string>& language) {
  return try_transcribe(context, samples, language).value_or("");
}

}  // namespace asr
