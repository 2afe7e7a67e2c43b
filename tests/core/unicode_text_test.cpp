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

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

size_t characters(std::string_view text) { return unicode::code_points(text).size(); }

TEST(UnicodeTextTest, ExcerptShowsOutsideTextsEscapedInAtMostItsCharacters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 5 code points, one emoji
  struct Case {
    std::string text;
    size_t max_characters;
    std::string shown;
  } cases[] = {
      {"F12", 200, "F12"},
      {"", 200, ""},
      {"", 0, ""},
      {"abc", 0, ""},
      {std::string(200, 'a'), 200, std::string(200, 'a')},  // exactly at the cap: whole
      {std::string(201, 'a'), 200, std::string(199, 'a') + "…"},
      {std::string(1'000'000, 'F'), 200, std::string(199, 'F') + "…"},
      {repeated("中", 300), 200, repeated("中", 199) + "…"},  // counted in characters, not bytes
      {"中文😀xy", 4, "中文😀…"},
      // Control, line-breaking and bidirectional formatting characters as escapes.
      {"a\nb\tc\x1b[31m\r", 200, "a\\u{000A}b\\u{0009}c\\u{001B}[31m\\u{000D}"},
      {"evil\u202Etxt.exe \u2066x\u2069 \u200F", 200,
       "evil\\u{202E}txt.exe \\u{2066}x\\u{2069} \\u{200F}"},
      {"x\u2028y\u2029z\u0085", 200, "x\\u{2028}y\\u{2029}z\\u{0085}"},
      {"in\u200Bvisible\U000E0041\u00AD", 200, "in\\u{200B}visible\\u{E0041}\\u{00AD}"},
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", 200,  // a joiner in Persian stays
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      // What the Unicode tables call default-ignorable shows nothing of itself:
      // Hangul fillers, the grapheme joiner, variation selectors, a Mongolian
      // free variation selector.
      {"[\u3164\u115F\u1160\uFFA0]", 200, "[\\u{3164}\\u{115F}\\u{1160}\\u{FFA0}]"},
      {"a\u034Fb\uFE0Fc\U000E0100d\u180Be", 200, "a\\u{034F}b\\u{FE0F}c\\u{E0100}d\\u{180B}e"},
      {std::string(200, '\0'), 200, repeated("\\u{0000}", 24) + "…"},
      {"ab\n", 5, "ab…"},                              // an escape is never cut
      {"ab\ncd", 11, "ab\\u{000A}…"},
      // A backslash is escaped, so a text cannot fake one of the escapes.
      {"C:\\new", 200, "C:\\\\new"},
      {"\\u{000A}[hotkeys] forged", 200, "\\\\u{000A}[hotkeys] forged"},
      {"a\\b", 2, "a…"},
      {"\\\\\\", 4, "\\\\…"},
      // Ill-formed bytes, each written as \xNN; one ill-formed sequence is never cut.
      {"a\xff\xfe" "b", 200, "a\\xFF\\xFEb"},
      {"\xF0\x9F\x98" "!", 200, "\\xF0\\x9F\\x98!"},
      {"\xF0\x9F\x98" "!", 12, "…"},
      {"\xC3(\xED\xA0\x80", 200, "\\xC3(\\xED\\xA0\\x80"},
      // Combining marks stay with their letter at the cut.
      {std::string(198, 'a') + "e\u0301\u0301z", 200, std::string(198, 'a') + "…"},
      {std::string(197, 'a') + "e\u0301zz", 200, std::string(197, 'a') + "e\u0301…"},
      {"ae\u0301\u0301b", 3, "a…"},
      {"ae\u0301\u0301bc", 4, "a…"},
      {"ae\u0301\u0301bc", 5, "ae\u0301\u0301…"},
      {"x" + std::string("a") + repeated("\u0301", 300), 200, "x…"},  // too long to show whole
      // A first character too long to show whole is cut between its code points.
      {"a" + repeated("\u0301", 300), 200, "a" + repeated("\u0301", 198) + "…"},
      {repeated("\u0301", 300), 200, repeated("\u0301", 199) + "…"},
      // Emoji sequences stay whole at the cut.
      {"ab" + family + "cd", 7, "ab…"},
      {"ab" + family + "cd", 8, "ab" + family + "…"},
      {"ab" + family + "cd", 200, "ab" + family + "cd"},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 3, "\U0001F1E9\U0001F1EA…"},  // two flags
      {"\U0001F44D\U0001F3FD!", 2, "\U0001F44D…"},    // a thumb, without its skin tone
      {family + "!", 4, "\U0001F468\u200D\U0001F469…"},
      {repeated(family + "\u200D", 60), 200, repeated(family + "\u200D", 33) + "\U0001F468…"},
  };
  for (const Case& c : cases) {
    auto shown = unicode::excerpt(c.text, c.max_characters);
    EXPECT_EQ(shown, c.shown) << testing::PrintToString(c.text) << " in " << c.max_characters;
    EXPECT_LE(characters(shown), c.max_characters) << testing::PrintToString(c.text);
  }
}

TEST(UnicodeTextTest, ExcerptOfEveryLengthIsABoundedStartOfTheWholeText) {
  const std::string text = "Fa\u00E7ade e\u0301\u0302 \U0001F468\u200D\U0001F469 \\u{1} \n\u202E\xff\xfe\u4E2D"
                           "\U0001F1E9\U0001F1EA\u0915\u094D\u0937 end";
  const std::string whole = unicode::excerpt(text, 1000);
  size_t kept_before = 0;
  for (size_t max = 0; max <= characters(whole) + 1; ++max) {
    std::string shown = unicode::excerpt(text, max);
    EXPECT_LE(characters(shown), max);
    if (max >= characters(whole)) {
      EXPECT_EQ(shown, whole);
      continue;
    }
    if (max == 0) continue;
    ASSERT_TRUE(shown.ends_with("…")) << max;
    std::string kept = shown.substr(0, shown.size() - std::string_view("…").size());
    EXPECT_TRUE(whole.starts_with(kept)) << max << ": " << shown;
    EXPECT_GE(kept.size(), kept_before) << max;
    kept_before = kept.size();
  }
}

}  // namespace
