// Unicode helpers on UTF-8 texts, backed by ICU: the White_Space property,
// full case mapping, charset decoding and excerpts of outside texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unicode {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// `text` without the code points of the White_Space property at both ends.
std::string_view trim(std::string_view text);

// True when `text` holds nothing but White_Space code points.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Upper case with full case mapping ("ß" becomes "SS"), locale-independent.
std::string to_upper(std::string_view text);

// Lower case with full case mapping (the Kelvin sign becomes "k"), locale-independent.
std::string to_lower(std::string_view text);

// The code points of `text`; an ill-formed byte sequence counts as one U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// An outside text as a log line or an error message may show it: at most
// `max_characters` characters (code points of the result, escapes and the
// closing "…" included). Control characters, line separators, invisible
// format characters (bidirectional controls among them) and the other
// default-ignorable code points, but not the joiners ZWNJ and ZWJ, which
// could end the line, fake a new one or hide text, are written as
// "\u{XXXX}", ill-formed bytes as "\xNN" each and a backslash as "\\", so
// no text can pass for one of these escapes. A text that does not fit is cut
// at the last boundary between user-perceived characters (a letter with its
// combining marks, an emoji sequence) that leaves room for the "…": never
// inside an escape or a character, unless not even its first character fits,
// which is then cut between two of its code points.
inline constexpr size_t kExcerptCharacters = 200;
std::string excerpt(std::string_view text, size_t max_characters = kExcerptCharacters);
// An optional outside text as an excerpt; none stays none.
std::optional<std::string> optional_excerpt(const std::optional<std::string>& text);

// `bytes` decoded from the named charset to UTF-8, undecodable bytes replaced;
// an empty or unknown charset name means UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace unicode
