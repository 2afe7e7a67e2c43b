#include "core/unicode_text.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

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
  std::string out;
  size_t characters = 0;
  int32_t offset = 0;
  while (offset < static_cast<int32_t>(text.size())) {
    if (characters++ == max_characters) {
      out += "…";
      break;
    }
    int32_t start = offset;
    UChar32 c = next_code_point(text, offset);
    if (c < 0) {
      for (int32_t at = start; at < offset; ++at) {
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[static_cast<size_t>(at)]));
      }
    } else if (u_iscntrl(c) || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) ||
               u_charType(c) == U_LINE_SEPARATOR || u_charType(c) == U_PARAGRAPH_SEPARATOR) {
      out += fmt::format("\\u{{{:04X}}}", static_cast<uint32_t>(c));
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
  }
  return out;
}

}  // namespace unicode
