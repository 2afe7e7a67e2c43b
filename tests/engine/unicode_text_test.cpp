/*
 * Feeds short literals to the text helpers and compares whole results; the tests share no state.
 * Ill-formed bytes matter as much as good text here: trimming leaves them alone, validation
 * rejects them, and splitting or decoding turns them into U+FFFD.
 */
#include "engine/unicode_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeTextTest, TrimRemovesWhiteSpaceByTheUnicodeProperty) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n text \n", "text"},
      {"\u3000\u00a0\u2028text\u0085\u2003", "text"},  // ideographic, no-break, line separator, NEL
      {"\u200btext\u200b", "\u200btext\u200b"},        // zero width space is not white space
      {"\u00a0a b\u00a0", "a b"},
      {" \n\u3000 ", ""},
      {"\xff text \xff", "\xff text \xff"},  // ill-formed bytes stop the trim
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(unicode::trim(text), trimmed) << text;
}

TEST(UnicodeTextTest, UpperCaseUsesFullCaseMapping) {
  // One letter may become two (ß to SS, the ligature ﬁ to FI), so a mapping of one character to
  // one would fail here.
  EXPECT_EQ(unicode::to_upper("paß"), "PASS");
  EXPECT_EQ(unicode::to_upper("ﬁne ǆ ı i"), "FINE Ǆ I I");
  EXPECT_EQ(unicode::to_upper("Fail"), "FAIL");
}

TEST(UnicodeTextTest, ValidationAndCodePoints) {
  EXPECT_TRUE(unicode::is_valid_utf8("ascii, 中文, 😀"));
  // In order: a byte UTF-8 never uses, an overlong slash, an encoded surrogate, and a three-byte
  // character cut short.
  for (std::string bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8"}) {
    EXPECT_FALSE(unicode::is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(unicode::code_points("a中😀").size(), 3u);
  EXPECT_EQ(unicode::code_points("a\xffz"), (std::vector<char32_t>{U'a', 0xFFFD, U'z'}));
}

TEST(UnicodeTextTest, DecodesByCharsetReplacingWhatCannotBeDecoded) {
  EXPECT_EQ(unicode::decode_to_utf8("caf\xe9", "iso-8859-1"), "café");
  EXPECT_EQ(unicode::decode_to_utf8("caf\xe9", "windows-1252"), "café");
  EXPECT_EQ(unicode::decode_to_utf8("café", ""), "café");
  // 0xE9 would open a three-byte sequence, but "!" cannot continue it, so one U+FFFD replaces it
  // and "!" survives.
  EXPECT_EQ(unicode::decode_to_utf8("caf\xe9!", "UTF-8"), "caf\uFFFD!");
  EXPECT_EQ(unicode::decode_to_utf8("ok \xff", "no-such-charset"), "ok \uFFFD");
}

}  // namespace
