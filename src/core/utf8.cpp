/*
 * Walks bytes as UTF-8 by hand. `next_sequence` classifies what starts at one position, and
 * validation, lossy decoding and trimming move by the length it confirms. That length is at least
 * 1, so the loops end on broken input too. Trimming returns a view into the caller's bytes, which
 * must outlive it.
 */
#include "core/utf8.h"

#include <cstdint>
#include <optional>

namespace utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  size_t length;  // bytes taken from the input
  bool valid;     // a whole well-formed sequence, else a maximal invalid subpart
};

// The sequence starting at `at`, by the table of well-formed byte sequences.
Sequence next_sequence(std::string_view bytes, size_t at) {
  auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {1, true};
  size_t continuation;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Bare continuation bytes, C0, C1 and F5 upward cannot start a sequence, so each is taken
    // alone.
    return {1, false};
  }
  size_t length = 1;
  for (; length <= continuation; ++length) {
    if (at + length >= bytes.size()) return {length, false};
    auto byte = static_cast<unsigned char>(bytes[at + length]);
    // The byte that does not fit is left out of the length: E2 82 41 gives 2, and the next call
    // starts at 41, keeping the "A".
    if (byte < low || byte > high) return {length, false};
    // Only the byte right after the lead has a narrowed range.
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

// Needs a whole sequence already found valid, as nothing is checked here. E2 82 AC gives 0x2000 |
// 0x80 | 0x2C, which is U+20AC.
uint32_t code_point(std::string_view sequence) {
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The white-space sequence that ends `text` at `end`, if any.
std::optional<size_t> white_space_before(std::string_view text, size_t end) {
  // Three bytes are enough, as no white space lies above U+FFFF. For E3 80 80, lengths 1 and 2
  // start on continuation bytes and fail; length 3 gives U+3000.
  for (size_t length = 1; length <= 3 && length <= end; ++length) {
    size_t start = end - length;
    Sequence sequence = next_sequence(text, start);
    if (sequence.valid && sequence.length == length) {
      if (is_white_space(code_point(text.substr(start, length)))) return length;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    Sequence sequence = next_sequence(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    Sequence sequence = next_sequence(bytes, at);
    if (sequence.valid) {
      text.append(bytes.substr(at, sequence.length));
    } else {
      // One replacement stands for the whole invalid subpart, so F0 9F 41 becomes U+FFFD and "A".
      text.append(kReplacement);
    }
    at += sequence.length;
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    Sequence sequence = next_sequence(text, start);
    // Ill-formed bytes end the trimming and stay in the result.
    if (!sequence.valid || !is_white_space(code_point(text.substr(start, sequence.length)))) break;
    start += sequence.length;
  }
  size_t end = text.size();
  while (end > start) {
    auto length = white_space_before(text, end);
    if (!length) break;
    end -= *length;
  }
  return text.substr(start, end - start);
}

}  // namespace utf8
