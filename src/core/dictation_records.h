// The records of one cloud dictation. The cloud client sends and reads them;
// the history's retry, in the store below the engine, takes the client as a
// function of these types.
#pragma once

#include <optional>
#include <string>

namespace cloud {

// Options of one cloud dictation; each becomes a multipart part.
struct DictateOptions {
  std::optional<std::string> input_language;
  std::string polish_preset;
  std::optional<std::string> translate_to;
  bool auto_polish = true;

  bool operator==(const DictateOptions&) const = default;
};

// The service's answer to a dictation.
struct DictateResult {
  std::string raw_text;
  std::string final_text;
  std::optional<std::string> language = {};
};

}  // namespace cloud
