/*
 * Turns a text into its polished or translated form through two model generations, with a third
 * when the validator rejects the second. Step 1's text, or the raw input when that generation
 * fails or comes back empty, is both the source for Step 2 and the reference its result is judged
 * against. Generator errors are logged and absorbed here, so the caller receives a string and
 * cannot tell from it which step supplied the text.
 */
#include "engine/polish/polish_steps.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/polish/output_validator.h"
#include "engine/polish/polish_output.h"
#include "engine/prompts/prompts.h"

namespace polish {
namespace {

// An edit that changes the prefix's length in bytes stops the build here; one that keeps the
// length goes through.
static_assert(kGuardPrefix.size() == 216);

constexpr float kStepTemperature = 0.1f;
constexpr float kRetryTemperature = 0.05f;
constexpr float kPolishBudgetFactor = 1.5f;
// A translation may come out longer than its source.
constexpr float kTranslateBudgetFactor = 2.5f;
// Added after scaling, so that a very short text still leaves the model room: 10 bytes at factor
// 1.5 give 15 + 200 = 215 tokens.
constexpr uint32_t kBudgetBase = 200;
constexpr uint32_t kBudgetCap = 2048;

using Clock = std::chrono::steady_clock;

// The guarded retry of Step 3: the final text when it passes the validator,
// nothing when Step 1's text has to stand.
std::optional<std::string> guarded_retry(Generator& generator, std::string_view step1_text,
                                         std::string_view step2_prompt, uint32_t budget,
                                         std::string_view preset, bool translating,
                                         const StepServices& services) {
  const std::string system = std::string(kGuardPrefix) + std::string(step2_prompt);
  // The retry starts again from Step 1's text, not from the rejected output, and sets it between
  // the delimiters that the guard prefix speaks of.
  const std::string user =
      fmt::format("{}\n{}\n{}", kTranscriptionStart, step1_text, kTranscriptionEnd);
  auto retry = generator.generate(system, user, kRetryTemperature, budget);
  std::string cleaned;
  if (!retry) {
    logging::line(fmt::format("[polish] Step 2 retry error: {}", retry.error().message));
  } else if (!retry->empty()) {
    logging::line(fmt::format("[polish] Step 2 retry output: {}", unicode::excerpt(*retry)));
    // The model may echo the delimiters. Removing them leaves their line breaks behind, hence the
    // trim, and an output of nothing but delimiters becomes empty and is caught below.
    cleaned = remove_all(remove_all(*retry, kTranscriptionStart), kTranscriptionEnd);
    cleaned = std::string(unicode::trim(cleaned));
  }
  // Reached with an empty string after a generator error, an empty output or one that held only
  // delimiters.
  if (cleaned.empty()) {
    logging::line("[polish] Step 3: retry empty \u2014 falling back to Step 1");
    return std::nullopt;
  }
  if (auto reason = services.validate_output(step1_text, cleaned, preset, translating)) {
    logging::line(fmt::format(
        "[polish] Step 3 REJECTED (attempt 2): {} \u2014 falling back to Step 1", *reason));
    return std::nullopt;
  }
  logging::line("[polish] Step 3: retry passed");
  return cleaned;
}

}  // namespace

StepServices StepServices::standard() {
  return {
      .load_prompt = [](std::string_view file_name) { return polish::load_prompt(file_name); },
      .validate_output = [](std::string_view input, std::string_view output,
                            std::string_view preset,
                            bool translating) -> std::optional<std::string> {
        // The reason is copied into a string of its own, as the service's signature asks for.
        auto reason = polish::validate_output(input, output, preset, translating);
        if (!reason) return std::nullopt;
        return std::string(*reason);
      },
  };
}

std::string seconds_since(Clock::time_point start) {
  return fmt::format("{:.1f}s", std::chrono::duration<float>(Clock::now() - start).count());
}

uint32_t token_budget(size_t text_bytes, float factor) {
  const float scaled = static_cast<float>(text_bytes) * factor;
  // Compared before the conversion: a float beyond the integer range has no
  // defined conversion.
  if (scaled >= static_cast<float>(kBudgetCap)) return kBudgetCap;
  // The scaled value is below 2048 here, so the sum cannot overflow. At factor 1.5, 400 bytes give
  // 600 + 200 = 800, while 1300 bytes give 1950 + 200, cut to 2048.
  return std::min(static_cast<uint32_t>(scaled) + kBudgetBase, kBudgetCap);
}

std::string run_polish_steps(Generator& generator, std::string_view text,
                             const std::optional<std::string>& target, std::string_view preset,
                             const StepServices& services) {
  // Step 1: punctuation.
  auto step_start = Clock::now();
  const std::string punctuation_prompt = services.load_prompt("punctuation.txt");
  logging::line(fmt::format("[polish] Step 1 input: {}", unicode::excerpt(text)));
  // Starts as the raw text, which stands unless Step 1 yields something.
  std::string step1_text(text);
  auto punctuated = generator.generate(punctuation_prompt, text, kStepTemperature,
                                       token_budget(text.size(), kPolishBudgetFactor));
  if (!punctuated) {
    logging::line(fmt::format("[polish] Step 1 error: {}", punctuated.error().message));
  } else if (punctuated->empty()) {
    logging::line("[polish] Step 1 empty, using raw");
  } else {
    logging::line(fmt::format("[polish] Step 1 output: {}", unicode::excerpt(*punctuated)));
    step1_text = std::move(*punctuated);
  }
  logging::line(fmt::format("[perf] Step 1 (punctuation): {}", seconds_since(step_start)));

  // Step 2: polish by preset, or translation.
  step_start = Clock::now();
  // A target that is present selects translation even if it is an empty string; the preset then no
  // longer picks the prompt but still reaches the validator.
  const bool translating = target.has_value();
  const std::string step2_prompt =
      translating ? fill_target_language(services.load_prompt("translate.txt"), *target)
                  : services.load_prompt(preset_prompt_file(preset));
  // Measured on Step 1's text, which may differ in length from the input, and used again for the
  // retry.
  const uint32_t step2_budget = token_budget(
      step1_text.size(), translating ? kTranslateBudgetFactor : kPolishBudgetFactor);
  logging::line(fmt::format("[polish] Step 2 input: {} (translate_to: {}, preset: {})",
                            unicode::excerpt(step1_text), errors::debug_optional(unicode::optional_excerpt(target)),
                            unicode::excerpt(preset)));
  // If Step 2 yields nothing, the validator below compares Step 1's text with itself; when
  // translating, that text is still untranslated.
  std::string step2_text = step1_text;
  auto polished = generator.generate(step2_prompt, step1_text, kStepTemperature, step2_budget);
  if (!polished) {
    logging::line(fmt::format("[polish] Step 2 error: {}, using Step 1 result",
                              polished.error().message));
  } else if (polished->empty()) {
    logging::line("[polish] Step 2 empty, using Step 1 result");
  } else {
    logging::line(fmt::format("[polish] Step 2 output: {}", unicode::excerpt(*polished)));
    step2_text = std::move(*polished);
  }
  // Logged before validation, so the time of Step 3 and its retry is not included.
  logging::line(fmt::format("[perf] Step 2 (polish): {}", seconds_since(step_start)));

  // Step 3: the validator checks Step 2 against Step 1; one guarded retry.
  auto reason = services.validate_output(step1_text, step2_text, preset, translating);
  if (!reason) {
    logging::line("[polish] Step 3 passed");
    return step2_text;
  }
  logging::line(fmt::format(
      "[polish] Step 3 REJECTED (attempt 1): {} \u2014 retrying with guarded prompt", *reason));
  auto retried = guarded_retry(generator, step1_text, step2_prompt, step2_budget, preset,
                               translating, services);
  // The rejected Step 2 text is never returned: without a passing retry the result goes back to
  // Step 1's.
  return retried ? std::move(*retried) : step1_text;
}

}  // namespace polish
