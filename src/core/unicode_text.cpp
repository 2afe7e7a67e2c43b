#include "core/unicode_text.h"

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace unicode {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// The code point starting at `offset`, which moves past it; negative when ill-formed.
UChar32 next_code_point(std::string_view text, int32_t& offset) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset,
          static_cast<int32_t>(text.size()), c);
  return c;
}

// Undecodable input becomes U+FFFD, whatever substitute the converter would use.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*,
                                      int32_t, UConverterCallbackReason reason,
                                      UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar replacement = kReplacement;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Characters an excerpt writes as escapes: controls and line separators could
// end the line or fake a new one, invisible format characters (bidirectional
// controls, tags, zero-width spaces) turn the rest around or hide text, and so
// can everything else the Unicode tables call default-ignorable (the Hangul
// fillers, the variation selectors, the grapheme joiner), which shows nothing
// of itself. The two joiners ZWNJ and ZWJ are default-ignorable too but stay:
// emoji sequences and many scripts need them, and they hide nothing.
bool is_hidden(UChar32 c) {
  if (c == 0x200C || c == 0x200D) return false;
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// Appends a code point (`c`, negative for an ill-formed sequence) as an
// excerpt shows it; returns the number of characters written.
size_t append_shown(std::string& out, std::string_view bytes, UChar32 c) {
  size_t before = out.size();
  if (c < 0) {
    for (unsigned char byte : bytes) out += fmt::format("\\x{:02X}", byte);
  } else if (c == '\\') {
    out += "\\\\";
  } else if (is_hidden(c)) {
    out += fmt::format("\\u{{{:04X}}}", static_cast<uint32_t>(c));
  } else {
    out.append(bytes);
    return 1;
  }
  return out.size() - before;  // escapes are ASCII
}

// A code point of an excerpt's text and how far the shown text reaches after it.
struct ShownPiece {
  UChar32 code_point;
  size_t shown_bytes;
  size_t shown_characters;
};

// The bytes of the shown text up to the last boundary between user-perceived
// characters (ICU's character breaks) at which it has at most `budget` characters;
// 0 when not even the first one fits.
size_t shown_before_last_character_break(const std::vector<ShownPiece>& pieces, size_t budget) {
  icu::UnicodeString utf16;
  std::vector<size_t> piece_at;  // by UTF-16 index; ill-formed bytes stand as one U+FFFD
  for (size_t i = 0; i < pieces.size(); ++i) {
    utf16.append(pieces[i].code_point < 0 ? kReplacement : pieces[i].code_point);
    piece_at.resize(static_cast<size_t>(utf16.length()), i);
  }
  piece_at.push_back(pieces.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return 0;
  breaks->setText(utf16);
  size_t cut = 0;
  for (int32_t at = breaks->first(); at != icu::BreakIterator::DONE; at = breaks->next()) {
    size_t before = piece_at[static_cast<size_t>(at)];  // pieces before the boundary
    if (before > 0 && pieces[before - 1].shown_characters > budget) break;
    cut = before == 0 ? 0 : pieces[before - 1].shown_bytes;
  }
  return cut;
}

// The bytes of the shown text an excerpt keeps, at most `budget` characters:
// up to the last character break that fits. When not even the first
// user-perceived character fits (a pile of combining marks, a long emoji
// sequence), it is cut between two of its code points, so that some of it shows.
size_t shown_before_last_boundary(const std::vector<ShownPiece>& pieces, size_t budget) {
  size_t cut = shown_before_last_character_break(pieces, budget);
  if (cut > 0) return cut;
  for (const ShownPiece& piece : pieces) {
    if (piece.shown_characters > budget) break;
    cut = piece.shown_bytes;
  }
  return cut;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  int32_t offset = 0;
  while (offset < static_cast<int32_t>(text.size())) {
    if (next_code_point(text, offset) < 0) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  auto bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = next_code_point(text, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string to_upper(std::string_view text) {
  std::string out;
  from_utf8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string to_lower(std::string_view text) {
  std::string out;
  from_utf8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  points.reserve(text.size());
  int32_t offset = 0;
  while (offset < static_cast<int32_t>(text.size())) {
    UChar32 c = next_code_point(text, offset);
    points.push_back(static_cast<char32_t>(c < 0 ? kReplacement : c));
  }
  return points;
}

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
  std::string name(charset.empty() ? "UTF-8" : charset);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    converter = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) return {};
  }
  ucnv_setToUCallBack(converter, substitute_replacement_character, nullptr, nullptr, nullptr,
                      &status);
  icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
  ucnv_close(converter);
  std::string out;
  if (U_SUCCESS(status)) decoded.toUTF8String(out);
  return out;
}

std::string excerpt(std::string_view text, size_t max_characters) {
  // Each piece shows as one character at least, so a text of more than
  // max_characters + 1 pieces is cut within its first max_characters + 1.
  std::vector<ShownPiece> pieces;
  std::string shown;
  size_t characters = 0;
  const auto size = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < size && pieces.size() <= max_characters) {
    int32_t start = offset;
    UChar32 c = next_code_point(text, offset);
    characters += append_shown(shown, text.substr(static_cast<size_t>(start),
                                                  static_cast<size_t>(offset - start)), c);
    pieces.push_back({.code_point = c, .shown_bytes = shown.size(), .shown_characters = characters});
  }
  if (offset == size && characters <= max_characters) return shown;
  if (max_characters == 0) return {};
  return shown.substr(0, shown_before_last_boundary(pieces, max_characters - 1)) + "…";
}

std::optional<std::string> optional_excerpt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return excerpt(*text);
}

}  // namespace unicode
