#include "core/unicode_text.h"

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

TEST(UnicodeTextTest, TrimKeepsWhatIsNotWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC2\x85next line\xE2\x80\xA8", "next line"},            // U+0085, U+2028
      {"\xE3\x80\x80ideographic\xE2\x80\xAF", "ideographic"},   // U+3000, U+202F
      {"inner\xE2\x80\x83space", "inner\xE2\x80\x83space"},      // U+2003 inside stays
      {"\x1C\x1Fseparators", "\x1C\x1Fseparators"},                // not White_Space
      {" \xEF\xBF\xBD ", "\xEF\xBF\xBD"},
      {"\u1680\u202F\u2028\u4F60\u2000\u200A", "\u4F60"},          // U+1680 .. U+200A
      {"\u0085a b\u205F", "a b"},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(unicode::trim(text), trimmed) << text;
}

TEST(UnicodeTextTest, LossyDecodingReplacesEachMaximalInvalidSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello", "Hello"},
      {"gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80"},
      {"a\xC3(b", "a\xEF\xBF\xBD(b"},                      // lead byte without its continuation
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                    // truncated four-byte sequence: one
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // stray continuation bytes: one each
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"x\xFFy", "x\xEF\xBF\xBDy"},
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},                 // truncated, then ASCII
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong two-byte form
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(unicode::decode_to_utf8(in, ""), out) << testing::PrintToString(in);
    EXPECT_EQ(unicode::is_valid_utf8(in), in == out) << testing::PrintToString(in);
  }
}

TEST(UnicodeTextTest, CaseMappingIsFullAndLocaleIndependent) {
  EXPECT_EQ(unicode::to_upper("paß"), "PASS");
  EXPECT_EQ(unicode::to_upper("ﬁne ǆ ı i"), "FINE Ǆ I I");
  EXPECT_EQ(unicode::to_upper("Fail"), "FAIL");
  EXPECT_EQ(unicode::to_lower("\u212Aelvin Ä"), "kelvin ä");  // the Kelvin sign
  EXPECT_EQ(unicode::to_lower("\u0130"), "i\u0307");  // one code point becomes two
}

TEST(UnicodeTextTest, ValidationAndCodePoints) {
  EXPECT_TRUE(unicode::is_valid_utf8("ascii, 中文, 😀"));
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
  EXPECT_EQ(unicode::decode_to_utf8("caf\xe9!", "UTF-8"), "caf\uFFFD!");
  EXPECT_EQ(unicode::decode_to_utf8("ok \xff", "no-such-charset"), "ok \uFFFD");
}

}  // namespace

TEST(UnicodeTextTest, ExcerptCutsLongTextsAndShowsHiddenCharactersEscaped) {
  struct Case {
    std::string text;
    size_t max_characters;
    std::string shown;
  } cases[] = {
      {"F12", 200, "F12"},
      {"abcdef", 3, "abc…"},
      {"中文😀x", 3, "中文😀…"},                     // counted in code points, never cut inside one
      {"abc", 3, "abc"},                                // exactly at the cap: nothing cut
      {"a\nb\tc\x1b[31m", 200, "a\\u{000A}b\\u{0009}c\\u{001B}[31m"},
      {"evil\u202Etxt.exe", 200, "evil\\u{202E}txt.exe"},  // right-to-left override
      {"x\u2028y", 200, "x\\u{2028}y"},                // line separator
      {"a\xff\xfe" "b", 200, "a\\xFF\\xFEb"},          // ill-formed bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode::excerpt(c.text, c.max_characters), c.shown) << c.text;
  }
  EXPECT_EQ(unicode::excerpt(std::string(1'000'000, 'F')), std::string(200, 'F') + "…");
}
