/*
 * Loads a GGUF model through llama.cpp and generates text with it for the polish steps.
 * polish_text_local takes shared handles to the model and backend out of the PolishState, loading
 * them first if needed, and wraps them in a LlamaGenerator. run_polish_steps calls that generator,
 * and each call becomes one run_inference with a fresh context. The loading lock admits one load
 * at a time, while the slot locks are held just long enough to copy or store a handle. Shared
 * ownership keeps the model and backend alive for a running generation even if the state's handles
 * change.
 */
#include "engine/polish/polish_local.h"

#include <fmt/format.h>
#include <llama.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/native/library_log.h"
#include "engine/polish/polish_output.h"
#include "engine/polish/polish_steps.h"
#include "engine/prompts/prompts.h"
#include "store/model_manager.h"

namespace polish {

// The initialised llama.cpp backend. llama_backend_init itself never fails and
// may be called again, so the rule that only one backend is alive in the
// process is kept here.
class LlamaBackend {
 public:
  static errors::Result<std::shared_ptr<LlamaBackend>> init() {
    // The exchange reads and sets the flag in one atomic step, so of two threads arriving together
    // only one gets past it.
    if (alive_.exchange(true)) {
      return errors::fail("the llama.cpp backend is already initialised in this process");
    }
    native_log::route();
    llama_backend_init();
    return std::shared_ptr<LlamaBackend>(new LlamaBackend());
  }

  ~LlamaBackend() {
    llama_backend_free();
    // Cleared after the free, so that a new init cannot start while the old backend is still being
    // torn down.
    alive_.store(false);
  }
  LlamaBackend(const LlamaBackend&) = delete;
  LlamaBackend& operator=(const LlamaBackend&) = delete;

 private:
  LlamaBackend() = default;
  static inline std::atomic<bool> alive_{false};
};

// A loaded language model. It keeps the backend alive until the model is freed.
class LlamaModel {
 public:
  static errors::Result<std::shared_ptr<LlamaModel>> load(std::shared_ptr<LlamaBackend> backend,
                                                          const std::filesystem::path& path) {
    llama_model* model = [&] {
      // Lives until the lambda returns, so its scope covers the load call and nothing after it.
      native_log::ModelLoad load;
      return llama_model_load_from_file(path.c_str(), llama_model_default_params());
    }();
    if (!model) {
      // llama.cpp has logged the reason.
      return errors::fail(fmt::format("llama.cpp could not load {}", unicode::excerpt(path.string())));
    }
    return std::shared_ptr<LlamaModel>(new LlamaModel(model, std::move(backend)));
  }

  // The destructor body runs before the members are destroyed, so the model is freed while
  // backend_ still holds the backend.
  ~LlamaModel() { llama_model_free(model_); }
  LlamaModel(const LlamaModel&) = delete;
  LlamaModel& operator=(const LlamaModel&) = delete;

  llama_model* get() const { return model_; }

 private:
  LlamaModel(llama_model* model, std::shared_ptr<LlamaBackend> backend)
      : model_(model), backend_(std::move(backend)) {}

  llama_model* model_;
  std::shared_ptr<LlamaBackend> backend_;
};

namespace {

using Clock = std::chrono::steady_clock;

// Prompt and generated tokens share this window: a prompt of 1000 tokens leaves 3096 positions for
// the answer.
constexpr uint32_t kContextTokens = 4096;
// The whole prompt goes into one batch, so a prompt with more tokens than this fails in
// TokenBatch::add.
constexpr int32_t kBatchCapacity = 4096;
constexpr int32_t kPieceBufferBytes = 32;

// 0: the library's default.
overridable::Value<int32_t> pinned_decode_threads{0};

// These deleters let unique_ptr release the context and sampler on the early error returns of
// run_inference.
struct ContextFree {
  void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerFree {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using ContextPtr = std::unique_ptr<llama_context, ContextFree>;
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerFree>;

// A token batch of one sequence; llama.h has no helper to fill one.
class TokenBatch {
 public:
  // The 0 asks for token ids rather than embeddings, and the 1 gives each token room for one
  // sequence id, which is why add writes only seq_id[i][0].
  explicit TokenBatch(int32_t capacity)
      : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}
  ~TokenBatch() { llama_batch_free(batch_); }
  TokenBatch(const TokenBatch&) = delete;
  TokenBatch& operator=(const TokenBatch&) = delete;

  errors::Result<void> add(llama_token token, llama_pos position, bool output) {
    // The arrays behind the batch have a fixed size, so this must be tested before the count grows
    // and the slots are written.
    if (batch_.n_tokens >= capacity_) {
      return errors::fail(
          fmt::format("Batch add failed: the batch holds at most {} tokens", capacity_));
    }
    const int32_t i = batch_.n_tokens++;
    batch_.token[i] = token;
    batch_.pos[i] = position;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    // Marks whether logits are computed for this token; sampling needs them for the last token
    // decoded.
    batch_.logits[i] = output;
    return {};
  }

  // Resets the count alone; the arrays stay allocated and are overwritten by the next add.
  void clear() { batch_.n_tokens = 0; }
  const llama_batch& get() const { return batch_; }

 private:
  llama_batch batch_;
  int32_t capacity_;
};

std::string describe_decode_result(int32_t code) {
  switch (code) {
    case 1: return "no room left in the context for the batch (code 1)";
    case 2: return "aborted (code 2)";
    case -1: return "invalid input batch (code -1)";
    default: return fmt::format("fatal error (code {})", code);
  }
}

errors::Result<void> decode(llama_context* context, const llama_batch& batch) {
  // llama.cpp ends the process on a batch larger than one decode call takes.
  const uint32_t limit = llama_n_batch(context);
  if (static_cast<uint32_t>(batch.n_tokens) > limit) {
    return errors::fail(fmt::format("Decode failed: {} tokens are more than the {} one decode call takes",
                                    batch.n_tokens, limit));
  }
  // Positive codes are failures here too, so a full context ends the generation with an error
  // instead of a shortened text.
  if (int32_t code = llama_decode(context, batch); code != 0) {
    return errors::fail("Decode failed: " + describe_decode_result(code));
  }
  return {};
}

// The prompt's tokens: the model's own special tokens added (a start-of-sequence
// token where its vocabulary uses one), special-token texts read as such.
errors::Result<std::vector<llama_token>> tokenize(const llama_vocab* vocab, std::string_view text) {
  // Room for every byte as a token plus the added ones; a negative result asks for more.
  constexpr size_t kExtraTokens = 8;
  // llama.cpp takes both lengths as int32_t, so the text plus the extra slots has to fit before
  // the casts below.
  if (text.size() > static_cast<size_t>(INT32_MAX) - kExtraTokens) {
    return errors::fail("Tokenization failed: the prompt is longer than llama.cpp takes");
  }
  std::vector<llama_token> tokens(text.size() + kExtraTokens);
  auto run = [&] {
    return llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                          static_cast<int32_t>(tokens.size()), true, true);
  };
  int32_t count = run();
  // A negative count is the size needed: -40 grows the buffer to 40 and the second run fills it.
  // INT32_MIN is left out because it reports an overflow and cannot be negated in 32 bits.
  if (count < 0 && count != INT32_MIN) {
    tokens.resize(static_cast<size_t>(-count));
    count = run();
  }
  if (count < 0) {
    return errors::fail("Tokenization failed: the prompt has more tokens than llama.cpp counts");
  }
  // Drops the unused slots, since run_inference takes the vector's size as the prompt length.
  tokens.resize(static_cast<size_t>(count));
  return tokens;
}

errors::Result<std::string> token_text(const llama_vocab* vocab, llama_token token) {
  char buffer[kPieceBufferBytes];
  // The final true renders special tokens as text, which lets GenerationOutput find stop tokens by
  // their spelling.
  const int32_t length = llama_token_to_piece(vocab, token, buffer, kPieceBufferBytes, 0, true);
  if (length < 0) {
    return errors::fail(fmt::format("Token decode failed: the text of token {} takes {} bytes, "
                                    "more than {}",
                                    token, -length, kPieceBufferBytes));
  }
  if (length == 0) {
    return errors::fail(fmt::format("Token decode failed: token {} has no text", token));
  }
  // The piece is built from its length, as the buffer is not null-terminated. It may hold part of
  // a UTF-8 character, so the bytes are decoded only after the pieces are joined.
  return std::string(buffer, static_cast<size_t>(length));
}

// The steps' generator: each call one run_inference on the loaded model.
class LlamaGenerator final : public Generator {
 public:
  LlamaGenerator(std::shared_ptr<LlamaModel> model, std::shared_ptr<LlamaBackend> backend,
                 config::PolishModelConfig config)
      : model_(std::move(model)), backend_(std::move(backend)), config_(std::move(config)) {}

  errors::Result<std::string> generate(std::string_view system, std::string_view user,
                                       float temperature, uint32_t budget) override {
    return run_inference(*model_, *backend_, system, user, temperature, config_, budget);
  }

 private:
  std::shared_ptr<LlamaModel> model_;
  std::shared_ptr<LlamaBackend> backend_;
  config::PolishModelConfig config_;
};

// Copies the shared pointer under the slot's lock and releases the lock on return. A null pointer
// is a successful result and means that nothing is loaded; an error means that the lock itself
// failed.
template <class T>
errors::Result<std::shared_ptr<T>> copy_handle(guarded::Guarded<std::shared_ptr<T>>& slot) {
  auto held = slot.lock();
  if (!held) return std::unexpected(held.error());
  return **held;
}

// The load itself; the caller holds the state's loading lock.
errors::Result<void> load_model(PolishState& state) {
  const config::PolishModelConfig catalogue = config::load_models_config().polish;
  auto models_dir = model_manager::get_models_dir();
  if (!models_dir) return std::unexpected(models_dir.error());
  const auto path = *models_dir / catalogue.model_id / catalogue.model_file;
  // The error_code overload does not throw; a path that cannot be examined counts as not
  // downloaded.
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return errors::fail("Polish model not downloaded");

  load_prompt("punctuation.txt");  // writes Step 1's prompt file when it is missing

  // A backend that is still alive makes this fail before either slot is touched. If the model load
  // below fails instead, the local handles go out of scope and free the backend, so a later
  // attempt can start again.
  auto backend = LlamaBackend::init();
  if (!backend) return errors::fail("LLM backend init: " + backend.error().message);
  auto model = LlamaModel::load(*backend, path);
  if (!model) return errors::fail("Failed to load polish model: " + model.error().message);

  // The backend is stored before the model. polish_text_local first looks at the model without the
  // loading lock, so a model it sees there already has its backend in place.
  if (auto slot = state.backend.lock()) {
    **slot = std::move(*backend);
  } else {
    return std::unexpected(slot.error());
  }
  if (auto slot = state.model.lock()) {
    **slot = std::move(*model);
  } else {
    return std::unexpected(slot.error());
  }
  return {};
}

}  // namespace

ScopedDecodeThreads::ScopedDecodeThreads(int32_t threads) : Scoped(pinned_decode_threads, threads) {}

errors::Result<void> load_polish_model_inner(PolishState& state) {
  // The same lock guards loading on demand in polish_text_local, so the two ways of loading cannot
  // overlap.
  std::lock_guard one_load(state.loading);
  return load_model(state);
}

errors::Result<std::string> run_inference(const LlamaModel& model, const LlamaBackend&,
                                          std::string_view system, std::string_view user,
                                          float temperature,
                                          const config::PolishModelConfig& config,
                                          uint32_t budget) {
  // The markers are joined as plain text; tokenize then turns their spellings into special tokens.
  // Marker spellings inside the system or user text are read the same way.
  const std::string prompt = config.system_prefix + std::string(system) + config.system_suffix +
                             config.template_prefix + std::string(user) + config.template_suffix;

  llama_context_params context_params = llama_context_default_params();
  context_params.n_ctx = kContextTokens;
  // Zero leaves both thread counts at the library's defaults.
  if (int32_t threads = pinned_decode_threads.get(); threads > 0) {
    context_params.n_threads = threads;
    context_params.n_threads_batch = threads;
  }
  ContextPtr context(llama_init_from_model(model.get(), context_params));
  if (!context) return errors::fail("Context creation failed: llama.cpp could not create one");

  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  auto tokens = tokenize(vocab, prompt);
  if (!tokens) return std::unexpected(tokens.error());
  const auto prompt_length = static_cast<llama_pos>(tokens->size());

  TokenBatch batch(kBatchCapacity);
  for (llama_pos position = 0; position < prompt_length; ++position) {
    // Only the last prompt token asks for logits, as the first generated token is chosen from
    // them.
    const bool last = position + 1 == prompt_length;
    if (auto added = batch.add((*tokens)[position], position, last); !added) {
      return std::unexpected(added.error());
    }
  }
  if (auto decoded = decode(context.get(), batch.get()); !decoded) {
    return std::unexpected(decoded.error());
  }

  // The temperature scales the logits and greedy takes the most probable
  // token, so the same input always gives the same text.
  SamplerPtr sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_temp(temperature));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

  const llama_token end_of_sequence = llama_vocab_eos(vocab);
  GenerationOutput output(config.stop_tokens);
  for (uint32_t generated = 0; generated < budget; ++generated) {
    // Index -1 picks the logits of the last output token: the end of the prompt on the first pass,
    // the token just decoded on later ones.
    const llama_token token = llama_sampler_sample(sampler.get(), context.get(), -1);
    // Tested before the token becomes text, so the marker does not reach the output and cannot
    // fail in token_text.
    if (token == end_of_sequence) break;
    auto piece = token_text(vocab, token);
    if (!piece) return std::unexpected(piece.error());
    // On a stop token the output has already been cut in front of it, so the loop just ends.
    if (output.append(*piece)) break;

    batch.clear();
    // Positions continue the prompt's: after 100 prompt tokens at 0 to 99, the first generated
    // token goes to 100. A gap or repeat would break the sequence in the context.
    const auto position = prompt_length + static_cast<llama_pos>(generated);
    if (auto added = batch.add(token, position, true); !added) {
      return std::unexpected(added.error());
    }
    if (auto decoded = decode(context.get(), batch.get()); !decoded) {
      return std::unexpected(decoded.error());
    }
  }
  // End of sequence, a stop token and a spent budget all arrive here, so a text cut off by the
  // budget is returned as a normal result.
  return output.finish();
}

errors::Result<std::string> polish_text_local(PolishState& state, std::string_view text,
                                              const std::optional<std::string>& target,
                                              std::string_view preset) {
  const auto start = Clock::now();

  auto model = copy_handle(state.model);
  if (!model) return std::unexpected(model.error());
  // With a model in place the loading lock is not taken, so polishing does not wait for a load in
  // progress.
  if (!*model) {
    std::lock_guard one_load(state.loading);
    // Another polish may have loaded it while this one waited.
    model = copy_handle(state.model);
    if (!model) return std::unexpected(model.error());
    if (!*model) {
      logging::line("[polish] Model not loaded, loading on demand...");
      const auto load_start = Clock::now();
      if (auto loaded = load_model(state); !loaded) return std::unexpected(loaded.error());
      logging::line(fmt::format("[perf] Polish model load: {}", seconds_since(load_start)));
    }
  }

  // Copied out so that no lock is held while the model runs.
  model = copy_handle(state.model);
  if (!model) return std::unexpected(model.error());
  auto backend = copy_handle(state.backend);
  if (!backend) return std::unexpected(backend.error());
  // A missing handle is not an error here: the caller gets the raw text as a success, neither
  // polished nor translated.
  if (!*model || !*backend) {
    logging::line("[polish] Model load failed, returning raw text");
    return std::string(text);
  }

  // The generator takes over the copied handles, which hold the model and backend until the last
  // step has run.
  LlamaGenerator generator(std::move(*model), std::move(*backend),
                           config::load_models_config().polish);
  std::string result = run_polish_steps(generator, text, target, preset);
  logging::line(fmt::format("[perf] Total polish: {}", seconds_since(start)));
  return result;
}

}  // namespace polish
