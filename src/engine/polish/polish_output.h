// What one generation of the language model produced: token pieces gathered
// as bytes, cut at the catalogue's stop tokens, then read as UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace polish {

class GenerationOutput {
 public:
  explicit GenerationOutput(std::vector<std::string> stop_tokens);

  // Appends one token's bytes. True when a stop token now appears: the output
  // has been cut where it begins and generation should end. The stop tokens
  // are tried in catalogue order, so the first of the list that is present
  // decides, even when another one stands earlier in the output.
  bool append(std::string_view piece);

  // The text: the bytes read as UTF-8 (a character split over two pieces is
  // read whole, broken sequences become U+FFFD), every stop token removed,
  // white space trimmed at both ends.
  std::string finish() const;

 private:
  // Empty stop tokens are dropped: one would match every output at its start.
  std::vector<std::string> stop_tokens_;
  std::string bytes_;
};

// `text` with every occurrence of `pattern` removed (nothing for an empty pattern).
std::string remove_all(std::string_view text, std::string_view pattern);

}  // namespace polish
