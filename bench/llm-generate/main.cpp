// Generating text with a language model of about 100 million parameters: our
// inference step (run_inference) against llama.cpp's own llama-simple example
// built from the same source, with the same prompt, the same number of
// generated tokens and the same (default) thread count, as a ratio of
// generation speeds measured in one run (goal: at least 0.95).
//
// The speed of each side is the time per generated token beyond the first,
// from a run of one token and a run of all of them, timed the same way on both
// sides: what comes before the first token cancels out. That fixed part
// differs by design, because each of our calls creates a context of 4,096
// tokens where llama-simple sizes its context to the prompt; it is shown
// separately.
#include <fmt/format.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/polish/polish_local.h"
#include "store/config.h"
#include "support/gguf_model_generator.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// Enough that the time of the tokens outweighs how much creating a context varies.
constexpr uint32_t kGeneratedTokens = 768;
constexpr int kRounds = 7;
// The generated model repeats the prompt's last token: ending on a
// one-character token, every run generates exactly the tokens asked for.
constexpr std::string_view kPrompt =
    "The quick brown fox jumps over the lazy dog while the dictation tool writes down every "
    "word it hears and then polishes the text before pasting it x";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One generation of ours: the whole call, context creation included.
std::optional<double> time_ours(const polish::LlamaModel& model,
                                const polish::LlamaBackend& backend, uint32_t tokens) {
  // No markers and no stop tokens: the prompt exactly as llama-simple gets it.
  const config::PolishModelConfig plain;
  const auto start = Clock::now();
  auto text = polish::run_inference(model, backend, "", kPrompt, 0.1f, plain, tokens);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!text || text->size() != tokens) {
    fmt::print(stderr, "our generation failed: {}\n", text ? *text : text.error().message);
    return std::nullopt;
  }
  return seconds;
}

// One run of llama-simple, timed by itself from the prompt's decode to the
// last token: "main: decoded N tokens in T s, speed: S t/s" (T from the more
// precise speed).
std::optional<double> time_llama_simple(const std::filesystem::path& model, uint32_t tokens) {
  const std::string command =
      fmt::format("'{}' -m '{}' -n {} '{}' 2>&1 >/dev/null", LLAMA_SIMPLE_PROGRAM,
                  model.string(), tokens, kPrompt);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::optional<double> seconds;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    int decoded = 0;
    float rounded_seconds = 0, speed = 0;
    if (std::sscanf(line, "main: decoded %d tokens in %f s, speed: %f t/s", &decoded,
                    &rounded_seconds, &speed) == 3 &&
        decoded == static_cast<int>(tokens) && speed > 0) {
      seconds = decoded / static_cast<double>(speed);
    }
  }
  if (::pclose(pipe) != 0 || !seconds) {
    fmt::print(stderr, "llama-simple failed or generated another number of tokens\n");
    return std::nullopt;
  }
  return seconds;
}

// Seconds before the first token, and per generated token beyond it, of each
// round: a run of one token and a run of all of them, back to back.
struct Timings {
  std::vector<double> before_first, per_token;

  void add(double one_token, double all_tokens) {
    before_first.push_back(one_token);
    per_token.push_back((all_tokens - one_token) / (kGeneratedTokens - 1));
  }
  double tokens_per_second() const { return 1 / median(per_token); }
};

}  // namespace

int main() {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);

  test_support::TempHome home;
  const auto catalogue = config::load_models_config().polish;
  const auto model_path = home.data_dir() / "models" / catalogue.model_id / catalogue.model_file;
  const uint64_t parameters = test_support::write_gguf_language_model(
      model_path, test_support::benchmark_language_model());

  polish::PolishState state;
  if (auto loaded = polish::load_polish_model_inner(state); !loaded) {
    fmt::print(stderr, "load failed: {}\n", loaded.error().message);
    return 1;
  }
  const auto model = *state.model.lock_ignoring_poison();
  const auto backend = *state.backend.lock_ignoring_poison();

  // Alternate the two so that both see the same machine load.
  Timings ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    auto our_one = time_ours(*model, *backend, 1);
    auto their_one = time_llama_simple(model_path, 1);
    auto our_all = time_ours(*model, *backend, kGeneratedTokens);
    auto their_all = time_llama_simple(model_path, kGeneratedTokens);
    if (!our_one || !their_one || !our_all || !their_all) return 1;
    ours.add(*our_one, *our_all);
    theirs.add(*their_one, *their_all);
  }

  const double our_speed = ours.tokens_per_second();
  const double their_speed = theirs.tokens_per_second();
  fmt::print("generated llama model: {:.1f} M parameters, f16; prompt of {} bytes; {} tokens; "
             "{} threads (library default); medians of {} runs\n",
             parameters / 1e6, kPrompt.size(), kGeneratedTokens,
             llama_context_default_params().n_threads, kRounds);
  fmt::print("  generation, ours:          {:6.1f} tokens/s\n", our_speed);
  fmt::print("  generation, llama-simple:  {:6.1f} tokens/s\n", their_speed);
  fmt::print("  before the first token, ours (4,096-token context): {:.3f} s; "
             "llama-simple (context creation not timed): {:.3f} s\n",
             median(ours.before_first), median(theirs.before_first));
  fmt::print("llm-generate: {:.2f} (goal 0.95)\n", our_speed / their_speed);
  return 0;
}
