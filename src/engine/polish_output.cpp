#include "engine/polish_output.h"

#include <algorithm>
#include <utility>

namespace polish {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The UTF-8 sequence at the start of `bytes`: how many bytes belong to it and
// whether they make a whole character. A broken sequence spans the bytes that
// could still have begun a character (at least one); the allowed range of the
// second byte excludes overlong forms, surrogates and code points past U+10FFFF.
struct Sequence {
  size_t length;
  bool whole;
};

Sequence read_sequence(std::string_view bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= bytes.size() || byte(i) < low || byte(i) > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

// Length of the Unicode white space character at the start of `text`, or 0.
size_t white_space_length(std::string_view text) {
  static constexpr std::string_view kWhiteSpace[] = {
      "\t", "\n", "\v", "\f", "\r", " ",
      "\xC2\x85", "\xC2\xA0",                                    // U+0085, U+00A0
      "\xE1\x9A\x80",                                            // U+1680
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A",                                            // U+2000..U+200A
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",            // U+2028, U+2029, U+202F
      "\xE2\x81\x9F", "\xE3\x80\x80",                            // U+205F, U+3000
  };
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

GenerationOutput::GenerationOutput(std::vector<std::string> stop_tokens)
    : stop_tokens_(std::move(stop_tokens)) {
  std::erase(stop_tokens_, std::string());
}

bool GenerationOutput::append(std::string_view piece) {
  bytes_.append(piece);
  for (const std::string& stop : stop_tokens_) {
    if (auto at = bytes_.find(stop); at != std::string::npos) {
      bytes_.resize(at);
      return true;
    }
  }
  return false;
}

std::string GenerationOutput::finish() const {
  std::string text = utf8_lossy(bytes_);
  for (const std::string& stop : stop_tokens_) {
    text = remove_all(text, stop);
  }
  return std::string(trim_white_space(text));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    Sequence sequence = read_sequence(bytes);
    text.append(sequence.whole ? bytes.substr(0, sequence.length) : kReplacementCharacter);
    bytes.remove_prefix(sequence.length);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  while (size_t length = white_space_length(text)) {
    text.remove_prefix(length);
  }
  // In valid UTF-8 a white space character found at the last 1 to 3 bytes is
  // the whole last character: continuation bytes never start one.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (size_t length = 1; length <= std::min<size_t>(3, text.size()); ++length) {
      if (white_space_length(text.substr(text.size() - length)) == length) {
        text.remove_suffix(length);
        trimmed = true;
        break;
      }
    }
  }
  return text;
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
