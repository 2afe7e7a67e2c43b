// Whisper model files in whisper.cpp's GGML format with random weights and the
// real multilingual vocabulary size, so that whisper.cpp really loads and runs
// them (what they transcribe is meaningless). Nothing is downloaded.
#pragma once

#include <cstdint>
#include <filesystem>

namespace test_support {

struct WhisperModelShape {
  int32_t n_vocab = 51865;  // multilingual: the special token ids line up with the real models
  int32_t n_audio_ctx = 1500;
  int32_t n_audio_state = 64;
  int32_t n_audio_head = 1;
  int32_t n_audio_layer = 1;
  int32_t n_text_ctx = 448;
  int32_t n_text_state = 64;
  int32_t n_text_head = 1;
  int32_t n_text_layer = 1;
  int32_t n_mels = 80;
  bool f16 = true;  // matrices in 16-bit floats, as the published models have them

  // A few megabytes, quick to load and run: for tests. Its short text context
  // bounds the decoding, which with random weights always runs to the limit.
  static WhisperModelShape small() { return {.n_text_ctx = 64}; }
  // The dimensions of the "tiny" model (about 75 MB): for benchmarks.
  static WhisperModelShape tiny() {
    return {.n_audio_state = 384, .n_audio_head = 6, .n_audio_layer = 4,
            .n_text_state = 384, .n_text_head = 6, .n_text_layer = 4};
  }
};

// Writes a model file (creating its directory); the same seed gives the same file.
void write_whisper_model(const std::filesystem::path& file,
                         const WhisperModelShape& shape = WhisperModelShape::small(),
                         uint32_t seed = 1);

}  // namespace test_support
