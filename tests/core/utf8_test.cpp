// Lossy UTF-8 decoding and the Unicode White_Space trim.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include "core/json_text.h"

namespace {

// Runs tables of byte strings through the lossy decoder, the validity check and the white-space
// trim, and a table of floats through the JSON writer. Rows are compared with exact output bytes.
// A failing EXPECT does not end the loop, so one run shows the failures of a whole table.
TEST(Utf8Test, EachMaximalInvalidSubpartBecomesOneReplacementCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  // E0 admits only A0 to BF as its second byte, so in E0 80 AF no two bytes belong together and
  // three replacements come out. F0 9F 98 is a proper start of a character, hence one.
  const Case cases[] = {
      {"Hello", "Hello"},
      {"gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80"},
      {"a\xC3(b", "a\xEF\xBF\xBD(b"},                      // lead byte without its continuation
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                    // truncated four-byte sequence: one
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // stray continuation bytes: one each
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"x\xFFy", "x\xEF\xBF\xBDy"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // Decoding alters only invalid input, so a row whose two columns are equal is also a row that
    // must count as valid.
    EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Test, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {" Hello world", "Hello world"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0no-break\xC2\xA0", "no-break"},                    // U+00A0
      {"\xE3\x80\x80ideographic\xE2\x80\xAF", "ideographic"},      // U+3000, U+202F
      {"\xC2\x85next line\xE2\x80\xA8", "next line"},              // U+0085, U+2028
      {"inner\xE2\x80\x83space", "inner\xE2\x80\x83space"},         // U+2003 inside stays
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B", "\xE2\x80\x8Bzero width\xE2\x80\x8B"},  // U+200B is not
      {"\x1C\x1Fseparators", "\x1C\x1Fseparators"},               // not White_Space either
      {" \xEF\xBF\xBD ", "\xEF\xBF\xBD"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(JsonTextTest, FloatsAreWrittenInTheirShortestForm) {
  struct Case {
    float value;
    const char* json;
  };
  // Widened to double, 0.3f would print as 0.30000001192092896; the shortest digits that read back
  // as the same float are 0.3. Whole values keep their ".0".
  for (const Case& c : {Case{0.3f, "0.3"}, Case{0.5f, "0.5"}, Case{1.0f, "1.0"}, Case{0.0f, "0.0"},
                        Case{0.123456789f, "0.12345679"}}) {
    EXPECT_EQ(json_text::dump(nlohmann::ordered_json(json_text::f32_number(c.value))), c.json);
  }
}

}  // namespace
