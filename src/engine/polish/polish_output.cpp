/*
 * Gathers generated pieces as raw bytes until a stop token appears, then turns them into trimmed
 * text without stop tokens.
 */
#include "engine/polish/polish_output.h"

#include <algorithm>
#include <utility>

#include "core/unicode_text.h"

namespace polish {

GenerationOutput::GenerationOutput(std::vector<std::string> stop_tokens)
    : stop_tokens_(std::move(stop_tokens)) {
  // An empty stop token would match at position 0 and erase the output at the first piece.
  std::erase(stop_tokens_, std::string());
}

bool GenerationOutput::append(std::string_view piece) {
  bytes_.append(piece);
  for (const std::string& stop : stop_tokens_) {
    // The joined bytes are searched because a stop token may be split over pieces, as "<e" and
    // "nd>" for "<end>".
    if (auto at = bytes_.find(stop); at != std::string::npos) {
      bytes_.resize(at);
      return true;
    }
  }
  return false;
}

std::string GenerationOutput::finish() const {
  std::string text = unicode::decode_to_utf8(bytes_, "");
  for (const std::string& stop : stop_tokens_) {
    text = remove_all(text, stop);
  }
  return std::string(unicode::trim(text));
}

std::string remove_all(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return std::string(text);
  std::string result;
  for (size_t at; (at = text.find(pattern)) != std::string_view::npos;) {
    result.append(text.substr(0, at));
    text.remove_prefix(at + pattern.size());
  }
  result.append(text);
  return result;
}

}  // namespace polish
