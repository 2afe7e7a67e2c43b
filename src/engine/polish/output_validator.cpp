/*
 * Judges a polished text against its input by a chain of text rules and returns the reason of the
 * first one broken. The preset and the translation flag pick a set of limits that loosen rules or
 * switch them off. Length comes first, then openings, Markdown, questions and last the trigram
 * comparison, so this order decides which reason is reported when several rules fail. Lengths and
 * trigrams count code points, while phrases are matched byte for byte, case included.
 */
#include "engine/polish/output_validator.h"

#include <array>
#include <unordered_set>

#include "core/unicode_text.h"

namespace polish {
namespace {

constexpr std::string_view kChineseOpeners[] = {
    "好的", "当然", "以下是", "以下为", "没问题", "根据你的", "根据您的", "我来",
    "我可以", "请看", "下面是", "很高兴", "非常乐意", "让我", "抱歉", "对不起",
    "很遗憾", "无法", "作为AI", "作为一个AI", "我是AI", "我是一个",
};
constexpr std::string_view kEnglishOpeners[] = {
    "Sure",        "Of course",     "Here is",      "Here's",     "Here are",      "I can",
    "I'll",        "I will",        "I'd be",       "Let me",     "Certainly",     "Absolutely",
    "No problem",  "Based on your", "As requested", "Below is",   "Sorry",         "I'm sorry",
    "I apologize", "Unfortunately", "As an AI",     "I'm an AI",  "I cannot",
};
constexpr std::string_view kGreetings[] = {"您好", "你好", "Hello", "Hi there", "Hi,", "Hi "};
constexpr std::string_view kQuestions[] = {
    "Do you want", "Would you like", "Shall I", "你想要", "您想要", "需要我", "要我帮你", "是否需要",
};
constexpr std::string_view kCodeFence = "```";
constexpr std::string_view kHeaderMarker = "## ";

// How strictly one request is judged; a translation changes every word, so
// it is judged by length alone among the content rules.
struct Limits {
  float max_length_ratio;
  float min_overlap;  // unused when check_overlap is false
  bool check_overlap = true;
  bool check_greeting = true;
  bool check_code_blocks = true;
  bool check_headers = true;
  bool check_questions = true;
};

Limits limits_for(std::string_view preset, bool translating) {
  // Translation is tested before the preset, so a translated chat keeps the question rule that
  // plain chat drops. Of the flags, only the overlap rule is off here.
  if (translating) return {.max_length_ratio = 4.0f, .min_overlap = 0.0f, .check_overlap = false};
  if (preset == "chat") return {.max_length_ratio = 2.0f, .min_overlap = 0.1f, .check_questions = false};
  if (preset == "email") return {.max_length_ratio = 3.0f, .min_overlap = 0.08f, .check_greeting = false};
  if (preset == "coding") {
    return {.max_length_ratio = 2.5f, .min_overlap = 0.08f, .check_code_blocks = false};
  }
  if (preset == "article") return {.max_length_ratio = 3.0f, .min_overlap = 0.08f, .check_headers = false};
  // Reached by "general" and by preset names not tested above.
  return {.max_length_ratio = 2.5f, .min_overlap = 0.1f};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// True when the output opens with a phrase that the input does not open with.
template <size_t N>
bool starts_with_new_phrase(std::string_view input, std::string_view output,
                            const std::string_view (&phrases)[N]) {
  for (auto phrase : phrases) {
    // A phrase that opens the input too is skipped, but the loop goes on: for an input opening
    // with "Sure", an output may open with "Sure" but not with "Of course".
    if (output.starts_with(phrase) && !input.starts_with(phrase)) return true;
  }
  return false;
}

size_t count_occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  // The search resumes one byte after the last hit. A deeper header counts as well, since "### "
  // holds "## " from its second character.
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The share of the output's character trigrams that occur in the input.
std::optional<float> trigram_overlap(const std::vector<char32_t>& input,
                                     const std::vector<char32_t>& output) {
  // Fewer than three characters form no trigram; the test also keeps the size - 2 below from being
  // zero or wrapping around.
  if (input.size() < 3 || output.size() < 3) return std::nullopt;
  using Trigram = std::array<char32_t, 3>;
  struct TrigramHash {
    size_t operator()(const Trigram& t) const {
      return (static_cast<size_t>(t[0]) * 1000003u ^ static_cast<size_t>(t[1])) * 1000003u ^
             static_cast<size_t>(t[2]);
    }
  };
  std::unordered_set<Trigram, TrigramHash> seen;
  for (size_t i = 0; i + 3 <= input.size(); ++i) seen.insert({input[i], input[i + 1], input[i + 2]});
  size_t shared = 0;
  // A trigram repeated in the output counts at each position. Input "abcde" and output "abcdx"
  // share abc and bcd out of abc, bcd and cdx, so the result is 2 / 3.
  for (size_t i = 0; i + 3 <= output.size(); ++i) {
    if (seen.contains({output[i], output[i + 1], output[i + 2]})) ++shared;
  }
  return static_cast<float>(shared) / static_cast<float>(output.size() - 2);
}

}  // namespace

std::optional<std::string_view> validate_output(std::string_view input, std::string_view output,
                                                std::string_view preset, bool translating) {
  const Limits limits = limits_for(preset, translating);
  const auto input_chars = unicode::code_points(input);
  const auto output_chars = unicode::code_points(output);
  const size_t i = input_chars.size();

  // Inputs under six characters are exempt. At ratio 2.5, an input of 10 characters lets 25 output
  // characters pass and refuses 26.
  if (i >= 6 && static_cast<float>(output_chars.size()) >
                    limits.max_length_ratio * static_cast<float>(i)) {
    return "output too long vs input";
  }

  const auto trimmed_input = unicode::trim(input);
  const auto trimmed_output = unicode::trim(output);
  if (starts_with_new_phrase(trimmed_input, trimmed_output, kChineseOpeners)) {
    return "starts with assistant pattern (zh)";
  }
  if (starts_with_new_phrase(trimmed_input, trimmed_output, kEnglishOpeners)) {
    return "starts with assistant pattern (en)";
  }
  if (limits.check_greeting && starts_with_new_phrase(trimmed_input, trimmed_output, kGreetings)) {
    return "starts with greeting pattern";
  }

  // Markdown that was dictated excuses Markdown in the output.
  if (!contains(input, kCodeFence) && !contains(input, kHeaderMarker)) {
    // One marker of either kind in the input switches off both Markdown rules.
    if (limits.check_code_blocks && contains(output, kCodeFence)) {
      return "output contains code blocks";
    }
    if (limits.check_headers && count_occurrences(output, kHeaderMarker) >= 2) {
      return "output contains multiple markdown headers";
    }
  }

  if (limits.check_questions) {
    for (auto question : kQuestions) {
      if (contains(output, question) && !contains(input, question)) {
        return "output asks user a question";
      }
    }
  }

  // An output under three characters gives no overlap value and passes. At a limit of 0.1, an
  // output of 12 characters has 10 trigrams: one shared gives 0.1 and passes, none fails.
  if (limits.check_overlap && i > 20) {
    auto overlap = trigram_overlap(input_chars, output_chars);
    if (overlap && *overlap < limits.min_overlap) return "output shares almost no content with input";
  }
  return std::nullopt;
}

}  // namespace polish
