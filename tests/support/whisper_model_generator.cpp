/*
 * Writes a model file front to back in one pass: magic number, shape, mel filters, vocabulary,
 * then the tensors. ModelWriter holds the output stream and the random generator, and random
 * weights take the next draws from that generator, so the order of the tensor calls decides the
 * values as well as the layout. Single writes are not checked; a failure stays in the stream until
 * finish() reports it.
 */
#include "support/whisper_model_generator.h"

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {
namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;
constexpr int32_t kFftBins = 201;  // 400-point FFT at 16 kHz
constexpr int32_t kTextTokens = 50257;  // the loader adds the special tokens after these

// IEEE half precision; the values written here are small and normal, so tiny
// ones flush to zero and nothing needs more care.
uint16_t to_half(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  // Moves the exponent from a bias of 127 to one of 15: 1.0 has 127 and gets 15, while zero has 0,
  // gets -112 and leaves as a signed zero on the next line.
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xff) - 127 + 15;
  if (exponent <= 0) return sign;
  // Values from 65536 up become infinity, and so does a NaN.
  if (exponent >= 31) return sign | 0x7c00;
  const uint32_t mantissa = bits & 0x7fffff;
  // Adding 0x1000, half of the last bit that is kept, rounds to nearest. The sum lets a carry out
  // of the mantissa raise the exponent: the float just below 2.0 has the mantissa 0x7fffff, which
  // rounds to 0x400, and 0x3c00 + 0x400 is 0x4000, exactly 2.0. An "or" in place of the plus would
  // give 1.0.
  return static_cast<uint16_t>(sign | ((static_cast<uint32_t>(exponent) << 10) + ((mantissa + 0x1000) >> 13)));
}

// Writes numbers as they lie in memory, in the byte order of the machine. What weights() returns
// points back to this writer and advances its generator, so it must not outlive the writer.
class ModelWriter {
 public:
  ModelWriter(const std::filesystem::path& file, uint32_t seed)
      : out_(file, std::ios::binary | std::ios::trunc), random_(seed) {
    if (!out_) throw std::runtime_error("cannot write " + file.string());
  }

  void i32(int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void u32(uint32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void f32(float value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void bytes(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }

  // One tensor: dimensions innermost first, values drawn from `value()`.
  template <class Value>
  void tensor(const std::string& name, std::vector<int32_t> dims, bool half, Value value) {
    // The reader depends on this order: number of dimensions, length of the name, type, the
    // dimensions, the name, then the values with no padding.
    i32(static_cast<int32_t>(dims.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(half ? kTypeF16 : kTypeF32);
    int64_t count = 1;
    for (int32_t dim : dims) {
      i32(dim);
      count *= dim;
    }
    bytes(name);
    std::vector<char> data(static_cast<size_t>(count) * (half ? 2 : 4));
    for (int64_t i = 0; i < count; ++i) {
      float x = value();
      if (half) {
        uint16_t h = to_half(x);
        std::memcpy(&data[static_cast<size_t>(i) * 2], &h, 2);
      } else {
        std::memcpy(&data[static_cast<size_t>(i) * 4], &x, 4);
      }
    }
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  // Weights of a layer with `fan_in` inputs, scaled so activations stay near unit size.
  auto weights(int32_t fan_in) {
    // 64 inputs give values between -0.125 and 0.125.
    float bound = 1.0f / std::sqrt(static_cast<float>(fan_in));
    return [this, bound] { return std::uniform_real_distribution<float>(-bound, bound)(random_); };
  }
  static auto constant(float value) {
    return [value] { return value; };
  }

  void finish(const std::filesystem::path& file) {
    // Closing flushes what is still buffered, so the check after it also sees an error in the last
    // bytes.
    out_.close();
    if (!out_) throw std::runtime_error("cannot write " + file.string());
  }

 private:
  std::ofstream out_;
  std::mt19937 random_;
};

// Triangular filters evenly spaced on the mel scale from 0 to 8 kHz.
std::vector<float> mel_filters(int32_t n_mels) {
  auto to_mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  auto to_hz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
  // Neighbouring filters share edges: filter m uses edges m to m + 2, so 80 filters need 82 edges,
  // from 0 Hz at index 0 to 8000 Hz at index 81.
  std::vector<double> edges(static_cast<size_t>(n_mels) + 2);
  for (size_t i = 0; i < edges.size(); ++i) {
    edges[i] = to_hz(to_mel(8000.0) * static_cast<double>(i) / static_cast<double>(n_mels + 1));
  }
  std::vector<float> filters(static_cast<size_t>(n_mels) * kFftBins, 0.0f);
  for (int32_t m = 0; m < n_mels; ++m) {
    double low = edges[m], centre = edges[m + 1], high = edges[m + 2];
    for (int32_t bin = 0; bin < kFftBins; ++bin) {
      // Bins are 40 Hz apart, so the last one, 200, is at 8000 Hz.
      double hz = bin * 16000.0 / 400.0;
      double rise = (hz - low) / (centre - low);
      double fall = (high - hz) / (high - centre);
      // The smaller of the two slopes forms the triangle: 1 at the centre, negative outside the
      // edges and cut to 0 there. The factor 2 / (high - low) gives the triangle an area of 1
      // whatever its width: edges at 100 and 300 Hz give a peak of 0.01.
      double weight = std::max(0.0, std::min(rise, fall)) * 2.0 / (high - low);
      filters[static_cast<size_t>(m) * kFftBins + bin] = static_cast<float>(weight);
    }
  }
  return filters;
}

// Single bytes first (as byte-level vocabularies have them, so the decoder can
// produce partial UTF-8), then made-up words with a leading space.
std::string token_text(int32_t id) {
  if (id < 256) return std::string(1, static_cast<char>(id));
  static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                          "de", "ga", "hu", "pe", "ro", "zi", "ba", "fo"};
  std::string word = " ";
  // Spells the id in base 16, lowest digit first: 300 is 0x12c, so its digits 12, 2, 1 give "
  // romilo". The syllables are all two letters long, so different ids give different words.
  for (int32_t rest = id; rest > 0; rest /= 16) word += syllables[rest % 16];
  return word;
}

// Writes one transformer block, with the cross attention that only decoder blocks have. Weight
// matrices follow `half`, while norms and biases stay in 32-bit floats. Biases of 0 and norm
// weights of 1 leave the values they are applied to unchanged. The key projection has no bias
// tensor, as in Whisper itself.
void write_block(ModelWriter& w, const std::string& prefix, int32_t state, bool half, bool cross) {
  auto norm = [&](const std::string& name) {
    w.tensor(prefix + name + ".weight", {state}, false, ModelWriter::constant(1.0f));
    w.tensor(prefix + name + ".bias", {state}, false, ModelWriter::constant(0.0f));
  };
  auto attention = [&](const std::string& name) {
    w.tensor(prefix + name + ".query.weight", {state, state}, half, w.weights(state));
    w.tensor(prefix + name + ".query.bias", {state}, false, ModelWriter::constant(0.0f));
    w.tensor(prefix + name + ".key.weight", {state, state}, half, w.weights(state));
    w.tensor(prefix + name + ".value.weight", {state, state}, half, w.weights(state));
    w.tensor(prefix + name + ".value.bias", {state}, false, ModelWriter::constant(0.0f));
    w.tensor(prefix + name + ".out.weight", {state, state}, half, w.weights(state));
    w.tensor(prefix + name + ".out.bias", {state}, false, ModelWriter::constant(0.0f));
  };
  norm("attn_ln");
  attention("attn");
  if (cross) {
    norm("cross_attn_ln");
    attention("cross_attn");
  }
  norm("mlp_ln");
  // The input size comes first: a state of 64 widens to 256 here and narrows back to 64 in mlp.2,
  // whose weights are scaled for 256 inputs.
  w.tensor(prefix + "mlp.0.weight", {state, 4 * state}, half, w.weights(state));
  w.tensor(prefix + "mlp.0.bias", {4 * state}, false, ModelWriter::constant(0.0f));
  w.tensor(prefix + "mlp.2.weight", {4 * state, state}, half, w.weights(4 * state));
  w.tensor(prefix + "mlp.2.bias", {state}, false, ModelWriter::constant(0.0f));
}

}  // namespace

void write_whisper_model(const std::filesystem::path& file, const WhisperModelShape& shape,
                         uint32_t seed) {
  // Checked before the file is opened, so a wrong shape does not truncate an existing model.
  if (shape.n_audio_state != shape.n_text_state) {
    throw std::invalid_argument("whisper.cpp needs equal audio and text state sizes");
  }
  // A bare file name has no parent path, and there is no directory to create for it.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  ModelWriter w(file, seed);

  w.u32(kGgmlMagic);
  // The fields carry no names in the file, so their order here is what gives them their meaning.
  for (int32_t value : {shape.n_vocab, shape.n_audio_ctx, shape.n_audio_state, shape.n_audio_head,
                        shape.n_audio_layer, shape.n_text_ctx, shape.n_text_state,
                        shape.n_text_head, shape.n_text_layer, shape.n_mels}) {
    w.i32(value);
  }
  w.i32(shape.f16 ? 1 : 0);  // ftype

  w.i32(shape.n_mels);
  w.i32(kFftBins);
  for (float weight : mel_filters(shape.n_mels)) w.f32(weight);

  w.i32(kTextTokens);
  for (int32_t id = 0; id < kTextTokens; ++id) {
    std::string text = token_text(id);
    w.u32(static_cast<uint32_t>(text.size()));
    w.bytes(text);
  }

  const int32_t state = shape.n_audio_state;
  const bool half = shape.f16;
  // The 400 is no layer's input count: it sets the bound to 1 / 20, so embeddings lie between
  // -0.05 and 0.05.
  auto small = [&w] { return w.weights(400); };
  // Positional embeddings stay in 32-bit floats even when the shape asks for f16.
  w.tensor("encoder.positional_embedding", {state, shape.n_audio_ctx}, false, small());
  // Dimensions are kernel width, input channels, output channels. An output sums over 3 * n_mels
  // inputs, 240 with 80 mels, and the bound follows from that.
  w.tensor("encoder.conv1.weight", {3, shape.n_mels, state}, half, w.weights(3 * shape.n_mels));
  w.tensor("encoder.conv1.bias", {1, state}, false, ModelWriter::constant(0.0f));
  w.tensor("encoder.conv2.weight", {3, state, state}, half, w.weights(3 * state));
  w.tensor("encoder.conv2.bias", {1, state}, false, ModelWriter::constant(0.0f));
  for (int32_t layer = 0; layer < shape.n_audio_layer; ++layer) {
    write_block(w, "encoder.blocks." + std::to_string(layer) + ".", state, half, false);
  }
  w.tensor("encoder.ln_post.weight", {state}, false, ModelWriter::constant(1.0f));
  w.tensor("encoder.ln_post.bias", {state}, false, ModelWriter::constant(0.0f));

  w.tensor("decoder.positional_embedding", {state, shape.n_text_ctx}, false, small());
  // Has a row for each of the n_vocab tokens, not just for the texts written above: 51865 by
  // default, 1608 more than kTextTokens.
  w.tensor("decoder.token_embedding.weight", {state, shape.n_vocab}, half, small());
  for (int32_t layer = 0; layer < shape.n_text_layer; ++layer) {
    write_block(w, "decoder.blocks." + std::to_string(layer) + ".", state, half, true);
  }
  w.tensor("decoder.ln.weight", {state}, false, ModelWriter::constant(1.0f));
  w.tensor("decoder.ln.bias", {state}, false, ModelWriter::constant(0.0f));
  w.finish(file);
}

}  // namespace test_support
