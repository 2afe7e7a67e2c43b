// UTF-8 texts from outside (a library's output): lossy decoding and the
// Unicode White_Space trim.
#pragma once

#include <string>
#include <string_view>

namespace utf8 {

bool is_valid(std::string_view bytes);

// The bytes as valid UTF-8: each maximal invalid subpart (the longest start of
// a well-formed sequence, or a single stray byte) becomes one U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The text without leading and trailing Unicode White_Space (the 25 code
// points of that property: tab to carriage return, space, U+0085, no-break
// space, ogham space, the U+2000 spaces, line and paragraph separators,
// narrow no-break, medium mathematical and ideographic space).
std::string_view trim_white_space(std::string_view text);

}  // namespace utf8
