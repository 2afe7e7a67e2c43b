#include "engine/speech/hallucination_filter.h"

#include <algorithm>
#include <iterator>

#include "core/unicode_text.h"

namespace asr {
namespace {

constexpr std::string_view kMadeUpPhrases[] = {
    ".",
    ",",
    "bye",
    "you",
    "goodbye",
    "the end",
    "thank you",
    "please subscribe",
    "like and subscribe",
    "thanks for watching",
    "thanks for listening",
    "thank you for watching",
    "thank you for listening",
};

bool is_ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

}  // namespace

std::string filter_hallucinations(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  if (std::ranges::find(kMadeUpPhrases, unicode::to_lower(trimmed)) != std::end(kMadeUpPhrases)) return "";
  // ASCII bytes never occur inside a multi-byte UTF-8 sequence, so dropping
  // them leaves the other code points whole.
  std::string rest;
  std::ranges::remove_copy_if(trimmed, std::back_inserter(rest), is_ascii_punctuation);
  if (unicode::is_blank(rest)) return "";
  return std::string(trimmed);
}

}  // namespace asr
