// Language models for tests and benchmarks, written on the spot as GGUF files
// that llama.cpp loads and runs (nothing is downloaded).
//
// The architecture is llama's. The vocabulary is small: "<unk>", "<s>" (start
// of sequence), "</s>" (end of sequence), "<start_of_turn>" and
// "<end_of_turn>" as control tokens, the 256 byte tokens, then "▁" (a blank)
// and the printable ASCII characters, one token each.
//
// The weights are random, but the layers add only a faint signal to the token
// embeddings, which all have the same length and also serve as the output
// layer. So greedy decoding repeats the prompt's last token: the text a model
// produces is meaningless yet predictable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct GgufModelShape {
  uint32_t embedding_length;
  uint32_t block_count;
  uint32_t head_count;
  uint32_t feed_forward_length;
  uint32_t context_length = 4096;
  uint32_t seed = 1;
};

// About 130 thousand parameters: loads and runs in milliseconds.
GgufModelShape tiny_language_model();

// About 100 million parameters, for speed measurements.
GgufModelShape benchmark_language_model();

// Writes the model to `path` (parent directories are created) and returns its
// number of parameters; throws on failure.
uint64_t write_gguf_language_model(const std::filesystem::path& path, const GgufModelShape& shape);

// Writes a GGUF file that holds only these text metadata, keys and values as
// given, and no tensors (parent directories are created); throws on failure.
void write_gguf_metadata(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::string>>& texts);

}  // namespace test_support
