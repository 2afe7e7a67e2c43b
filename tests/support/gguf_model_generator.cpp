/*
 * Builds small llama-style GGUF models with random weights, complete enough in metadata,
 * vocabulary and tensors to stand in for a real model file. write_gguf_language_model() first
 * describes the tensors without data, writes the header from those descriptions, then makes and
 * appends the values of one tensor at a time, so the whole model is never in memory. The order of
 * the tensor plans ties the steps together: the header's offsets, the data in the file and the
 * random sequence all follow it.
 */
#include "support/gguf_model_generator.h"

#include <fmt/format.h>
#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace {

// llama.cpp's token types (tokenizer.ggml.token_type).
enum TokenType : int32_t { kNormal = 1, kUnknown = 2, kControl = 3, kByte = 6 };

// Three parallel arrays in which a token's index is its id; add() keeps them equally long, as GGUF
// expects. The types are plain int32_t because set_metadata() passes them on as raw INT32 data.
struct Vocabulary {
  std::vector<std::string> texts;
  std::vector<float> scores;
  std::vector<int32_t> types;

  void add(std::string text, TokenType type) {
    texts.push_back(std::move(text));
    scores.push_back(0.0f);
    types.push_back(type);
  }
};

// Positions of the first three tokens added in make_vocabulary(); reordering those calls means
// changing these too.
constexpr uint32_t kUnknownId = 0, kStartId = 1, kEndId = 2;

// Makes 356 tokens: 5 special ones, 256 bytes, the blank and 94 printable ASCII characters. Byte
// 0x41 thus has id 5 + 65 = 70, while the character A has id 262 + 32 = 294. The byte tokens give
// text outside ASCII a spelling as well.
Vocabulary make_vocabulary() {
  Vocabulary vocabulary;
  vocabulary.add("<unk>", kUnknown);
  vocabulary.add("<s>", kControl);
  vocabulary.add("</s>", kControl);
  vocabulary.add("<start_of_turn>", kControl);
  vocabulary.add("<end_of_turn>", kControl);
  for (int byte = 0; byte < 256; ++byte) vocabulary.add(fmt::format("<0x{:02X}>", byte), kByte);
  vocabulary.add("\xE2\x96\x81", kNormal);  // "▁", a blank
  for (char c = '!'; c <= '~'; ++c) vocabulary.add(std::string(1, c), kNormal);
  return vocabulary;
}

// How a tensor's values are made.
enum class Fill {
  kOnes,        // norm weights
  kRandom,      // uniform, scaled by 1/sqrt(fan-in)
  kFaint,       // like kRandom, a hundredth as strong: what a layer adds to the residual
  kEmbeddings,  // random rows, each of length sqrt(embedding_length)
};

struct TensorPlan {
  ggml_tensor* tensor;
  Fill fill;
};

struct GgufFree {
  void operator()(gguf_context* context) const { gguf_free(context); }
};
struct GgmlFree {
  void operator()(ggml_context* context) const { ggml_free(context); }
};

std::vector<float> make_values(const ggml_tensor* tensor, Fill fill, std::mt19937& random) {
  // ne[0] is the length of a row in ggml, which for a weight matrix is the number of inputs, the
  // fan-in.
  const int64_t row_length = tensor->ne[0];
  std::vector<float> values(static_cast<size_t>(ggml_nelements(tensor)));
  if (fill == Fill::kOnes) {
    std::fill(values.begin(), values.end(), 1.0f);
    // Returns before drawing, so norm weights do not advance the random sequence.
    return values;
  }
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  // A uniform value in -1 to 1 has variance 1/3, so the factor sqrt(3/n) brings it to 1/n. With n
  // = 64 the factor is about 0.217 and the standard deviation 0.125, or 1/sqrt(64); kFaint makes
  // that 0.00125.
  const float scale = (fill == Fill::kFaint ? 0.01f : 1.0f) * std::sqrt(3.0f / row_length);
  for (float& value : values) value = uniform(random) * (fill == Fill::kEmbeddings ? 1.0f : scale);
  if (fill == Fill::kEmbeddings) {
    for (size_t row = 0; row < values.size(); row += row_length) {
      double squares = 0;
      for (int64_t i = 0; i < row_length; ++i) squares += values[row + i] * values[row + i];
      // Makes the row's squares sum to row_length: a row of 64 values ends with length 8, whatever
      // was drawn.
      const float factor = static_cast<float>(std::sqrt(row_length / squares));
      for (int64_t i = 0; i < row_length; ++i) values[row + i] *= factor;
    }
  }
  return values;
}

// The bytes written must match the type the header gives the tensor, so values are made as floats
// and turned into halves here for F16 tensors.
void write_values(std::ofstream& out, const ggml_tensor* tensor, const std::vector<float>& values) {
  if (tensor->type == GGML_TYPE_F16) {
    std::vector<ggml_fp16_t> halves(values.size());
    ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<int64_t>(values.size()));
    out.write(reinterpret_cast<const char*>(halves.data()),
              static_cast<std::streamsize>(halves.size() * sizeof(ggml_fp16_t)));
  } else {
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
  }
}

void set_metadata(gguf_context* gguf, const GgufModelShape& shape, const Vocabulary& vocabulary) {
  gguf_set_val_str(gguf, "general.architecture", "llama");
  gguf_set_val_str(gguf, "general.name", "tarnwick test model");
  gguf_set_val_u32(gguf, "llama.context_length", shape.context_length);
  gguf_set_val_u32(gguf, "llama.embedding_length", shape.embedding_length);
  gguf_set_val_u32(gguf, "llama.block_count", shape.block_count);
  gguf_set_val_u32(gguf, "llama.feed_forward_length", shape.feed_forward_length);
  gguf_set_val_u32(gguf, "llama.attention.head_count", shape.head_count);
  // As many key/value heads as query heads, so the attn_k and attn_v matrices are square like
  // attn_q.
  gguf_set_val_u32(gguf, "llama.attention.head_count_kv", shape.head_count);
  gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);

  // These pointers borrow from the vocabulary's strings; gguf copies the texts when the array is
  // set.
  std::vector<const char*> texts;
  for (const auto& text : vocabulary.texts) texts.push_back(text.c_str());
  gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocabulary.scores.data(),
                    vocabulary.scores.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocabulary.types.data(),
                    vocabulary.types.size());
  gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", kUnknownId);
  gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", kStartId);
  gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", kEndId);
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_eos_token", false);
}

}  // namespace

// Each of the 4 heads gets 64 / 4 = 16 dimensions; embedding_length has to be a multiple of
// head_count. Fields not named here keep the defaults of the struct.
GgufModelShape tiny_language_model() {
  return {.embedding_length = 64, .block_count = 2, .head_count = 4, .feed_forward_length = 128};
}

GgufModelShape benchmark_language_model() {
  return {.embedding_length = 768, .block_count = 12, .head_count = 12,
          .feed_forward_length = 2560};
}

// Returns the number of weights, not bytes. For tiny_language_model() that is 22784 for the
// embeddings, 64 for the output norm and 41088 for each of 2 blocks: 105024.
uint64_t write_gguf_language_model(const std::filesystem::path& path,
                                   const GgufModelShape& shape) {
  const Vocabulary vocabulary = make_vocabulary();
  const auto vocabulary_size = static_cast<int64_t>(vocabulary.texts.size());
  const int64_t embedding = shape.embedding_length;
  const int64_t feed_forward = shape.feed_forward_length;

  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
  set_metadata(gguf.get(), shape, vocabulary);

  // Tensor descriptions only: the data is streamed to the file afterwards.
  const size_t tensor_count = 2 + 9 * static_cast<size_t>(shape.block_count);
  std::unique_ptr<ggml_context, GgmlFree> ggml(ggml_init({
      .mem_size = ggml_tensor_overhead() * tensor_count,
      .mem_buffer = nullptr,
      .no_alloc = true,
  }));
  std::vector<TensorPlan> plans;
  auto add = [&](const std::string& name, Fill fill, int64_t columns, int64_t rows = 1) {
    // The plans keep bare pointers into the ggml context, which therefore has to live until the
    // values are written. Vectors are stored as F32 and matrices as F16.
    ggml_tensor* tensor =
        rows == 1 ? ggml_new_tensor_1d(ggml.get(), GGML_TYPE_F32, columns)
                  : ggml_new_tensor_2d(ggml.get(), GGML_TYPE_F16, columns, rows);
    // The name has to be set first, because gguf_add_tensor() records the tensor under it and
    // gives it its offset in the file.
    ggml_set_name(tensor, name.c_str());
    gguf_add_tensor(gguf.get(), tensor);
    plans.push_back({tensor, fill});
  };
  // No output.weight: llama.cpp then reuses the token embeddings as the output layer.
  add("token_embd.weight", Fill::kEmbeddings, embedding, vocabulary_size);
  add("output_norm.weight", Fill::kOnes, embedding);
  for (uint32_t block = 0; block < shape.block_count; ++block) {
    auto name = [&](const char* tensor) { return fmt::format("blk.{}.{}.weight", block, tensor); };
    add(name("attn_norm"), Fill::kOnes, embedding);
    add(name("attn_q"), Fill::kRandom, embedding, embedding);
    add(name("attn_k"), Fill::kRandom, embedding, embedding);
    add(name("attn_v"), Fill::kRandom, embedding, embedding);
    add(name("attn_output"), Fill::kFaint, embedding, embedding);
    add(name("ffn_norm"), Fill::kOnes, embedding);
    // Columns are inputs and rows are outputs: ffn_gate and ffn_up widen the embedding to
    // feed_forward, and ffn_down brings it back.
    add(name("ffn_gate"), Fill::kRandom, embedding, feed_forward);
    add(name("ffn_up"), Fill::kRandom, embedding, feed_forward);
    add(name("ffn_down"), Fill::kFaint, feed_forward, embedding);
  }

  std::filesystem::create_directories(path.parent_path());
  if (!gguf_write_to_file(gguf.get(), path.c_str(), /*only_meta=*/true)) {
    throw std::runtime_error("could not write " + path.string());
  }
  // Append mode keeps the header just written; the data section starts at its end.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const size_t alignment = gguf_get_alignment(gguf.get());
  // One generator runs through all tensors, so the same shape and seed repeat the same weights,
  // and adding or moving a random tensor changes those after it.
  std::mt19937 random(shape.seed);
  uint64_t parameters = 0;
  for (const TensorPlan& plan : plans) {
    parameters += static_cast<uint64_t>(ggml_nelements(plan.tensor));
    write_values(out, plan.tensor, make_values(plan.tensor, plan.fill, random));
    const size_t size = ggml_nbytes(plan.tensor);
    // Zeros fill up to the next aligned offset, where the header places the next tensor: with an
    // alignment of 32, 100 bytes of data are followed by 28 zeros.
    out.write(std::string(GGML_PAD(size, alignment) - size, '\0').data(),
              static_cast<std::streamsize>(GGML_PAD(size, alignment) - size));
  }
  // Errors from all the writes above stay in the stream and surface here.
  if (!out.flush()) throw std::runtime_error("could not write " + path.string());
  return parameters;
}

// Writes a file of text metadata without tensors, so no data has to be appended. A key given twice
// keeps its last value.
void write_gguf_metadata(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::string>>& texts) {
  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
  for (const auto& [key, value] : texts) gguf_set_val_str(gguf.get(), key.c_str(), value.c_str());
  std::filesystem::create_directories(path.parent_path());
  if (!gguf_write_to_file(gguf.get(), path.c_str(), /*only_meta=*/false)) {
    throw std::runtime_error("could not write " + path.string());
  }
}

}  // namespace test_support
