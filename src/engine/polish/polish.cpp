/*
 * Chooses between the local pipeline and the cloud one, and runs the cloud one in order: polish,
 * translate when a target is set, then validate. Each cloud step hands a usable text to the next,
 * so a failure after the first request changes the text returned but does not become an error. The
 * stages share no state; the PolishState is only passed through to the local pipeline.
 */
#include "engine/polish/polish.h"

#include <fmt/format.h>

#include <chrono>

#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/cloud/cloud.h"
#include "engine/polish/polish_local.h"
#include "engine/prompts/prompts.h"
#include "store/settings.h"

namespace polish {
namespace {

using Clock = std::chrono::steady_clock;

void log_seconds(std::string_view label, Clock::time_point start) {
  float seconds = std::chrono::duration<float>(Clock::now() - start).count();
  logging::line(fmt::format("[perf] {}: {:.1f}s", label, seconds));
}

// Cloud Step 2: the translation of the polished text, or the polished text
// itself when the request fails or comes back empty.
std::string translate_in_cloud(const std::string& polished, const std::string& target) {
  auto step_start = Clock::now();
  auto prompt = fill_target_language(load_prompt("translate.txt"), target);
  logging::line("[polish] Step 2: translate to " + unicode::excerpt(target));
  auto translated = cloud::polish_text_cloud(polished, prompt);
  // Starting from the polished text means that the two failure branches need only log.
  std::string final_text = polished;
  if (!translated) {
    logging::line("[polish] Step 2 translate failed: " + translated.error().message +
                  ", keeping polished text");
  } else if (translated->empty()) {
    logging::line("[polish] Step 2 returned empty, keeping polished text");
  } else {
    logging::line("[polish] Step 2 output: " + unicode::excerpt(*translated));
    final_text = std::move(*translated);
  }
  log_seconds("Step 2 (translate)", step_start);
  return final_text;
}

// The service's judgement of the final text against the input as received;
// a refusal returns that input, neither polished nor translated.
std::string validate_in_cloud(std::string_view text, std::string final_text,
                              const std::optional<std::string>& target) {
  auto step_start = Clock::now();
  // The judge needs to know whether a change of language was asked for, so a target selects a
  // prompt of its own with that language filled in.
  auto prompt = target ? fill_target_language(load_prompt("validate_translate.txt"), *target)
                       : load_prompt("validate_same.txt");
  std::string result;
  if (cloud::validate_polish_llm(text, final_text, prompt)) {
    logging::line("[polish] Validation passed");
    result = std::move(final_text);
  } else {
    logging::line("[polish] Validation FAILED \u2014 falling back to raw text");
    result = std::string(text);
  }
  log_seconds("Validation", step_start);
  return result;
}

}  // namespace

errors::Result<std::string> polish_text(PolishState& state, std::string_view text,
                                        const std::optional<std::string>& target,
                                        const std::optional<std::string>& preset) {
  return polish_text(state, text, target, preset, polish_text_local);
}

errors::Result<std::string> polish_text(PolishState& state, std::string_view text,
                                        const std::optional<std::string>& target,
                                        const std::optional<std::string>& preset,
                                        const LocalPolisher& polish_local) {
  // Blank input comes back unchanged, whitespace included, before a setting is read, a model
  // loaded or a request sent.
  if (unicode::is_blank(text)) return std::string(text);

  const auto total_start = Clock::now();
  const std::string preset_name = preset.value_or("general");
  logging::line(fmt::format("[polish] translate_to={}, preset={}", errors::debug_optional(unicode::optional_excerpt(target)),
                            unicode::excerpt(preset_name)));

  // Anything other than exactly "cloud" selects the local pipeline.
  if (settings::read_setting("polish_source") != "cloud") {
    return polish_local(state, text, target, preset_name);
  }

  logging::line(fmt::format("[polish] Cloud input: {}", unicode::excerpt(text)));
  auto step_start = Clock::now();
  // The preset's instructions are followed by those for keeping the language, even when a target
  // is set; translation is left to Step 2.
  auto prompt = load_prompt(preset_prompt_file(preset_name)) + "\n\n" + load_prompt("lang_same.txt");
  logging::line("[polish] Step 1: polish only (preserve language)");
  auto polished = cloud::polish_text_cloud(text, prompt);
  if (!polished) {
    logging::line("[polish] Step 1 cloud error: " + polished.error().message + ", falling back to local");
    // The local pipeline starts over from the raw text and gets the target too, so it does the
    // whole job and its result skips the cloud validation below.
    return polish_local(state, text, target, preset_name);
  }
  // An empty reply is not treated as a failed request: the raw text stands in for it and still
  // goes through translation and validation.
  if (polished->empty()) {
    logging::line("[polish] Step 1 returned empty, using raw text");
    *polished = std::string(text);
  } else {
    logging::line("[polish] Step 1 output: " + unicode::excerpt(*polished));
  }
  log_seconds("Step 1 (polish)", step_start);

  // With a target the polished text is only read, as it is also the fallback; without one it is
  // moved out, so it must not be used after this line.
  std::string final_text = target ? translate_in_cloud(*polished, *target) : std::move(*polished);
  // The comparison is with the raw input, not with Step 1's output, so one check covers both
  // steps.
  auto result = validate_in_cloud(text, std::move(final_text), target);
  log_seconds("Total cloud pipeline", total_start);
  return result;
}

}  // namespace polish
