#include "engine/polish_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using polish::GenerationOutput;

const std::vector<std::string> kTurnStopTokens = {"<end_of_turn>", "<start_of_turn>", "<eos>"};

TEST(GenerationOutputTest, PiecesBecomeTextCutAtTheStopTokens) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool stops;  // at the last piece
    std::string text;
  } cases[] = {
      {"stop token in one piece", {"abc<end_of_turn>"}, true, "abc"},
      {"stop token over three pieces", {"Hello", " world<end", "_of_", "turn>"}, true, "Hello world"},
      {"the list order decides, not the place",
       {"a<start_of_turn>b<end_of_turn>c"}, true, "ab"},
      {"no stop token runs on", {" plain", " text \n"}, false, "plain text"},
      {"a character split over two pieces", {"\xE4\xBD", "\xA0\xE5\xA5\xBD"}, false, "你好"},
      {"a broken tail", {"ok", "\xE4\xBD"}, false, "ok\uFFFD"},
      {"only white space", {" \n", "\xE3\x80\x80", "\t"}, false, ""},
      {"blanks before the stop token", {"done  ", "<eos>"}, true, "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenerationOutput output(kTurnStopTokens);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const bool last = i + 1 == c.pieces.size();
      EXPECT_EQ(output.append(c.pieces[i]), last && c.stops) << "piece " << i;
    }
    EXPECT_EQ(output.finish(), c.text);
  }
}

TEST(GenerationOutputTest, AnEmptyStopTokenStopsNothing) {
  GenerationOutput output({"", "END"});
  EXPECT_FALSE(output.append("some text"));
  EXPECT_TRUE(output.append(" END"));
  EXPECT_EQ(output.finish(), "some text");
}

TEST(Utf8LossyTest, IllFormedSequencesBecomeReplacementCharacters) {
  const std::string kR = "\uFFFD";
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80", "aé你😀"},
      {"\xC3(", kR + "("},
      {"\xE2\x82" "A", kR + "A"},                 // a truncated sequence is one replacement
      {"\xF0\x9F\x98", kR},
      {"\xE0\x80\x80", kR + kR + kR},             // overlong
      {"\xC0\xAF", kR + kR},                      // overlong
      {"\xED\xA0\x80", kR + kR + kR},             // surrogate
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},    // past U+10FFFF
      {"\xFF" "b\x80", kR + "b" + kR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(polish::utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

TEST(TrimWhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u3000\u00A0text\u2003\u2029", "text"},
      {"\u0085a b\u205F", "a b"},
      {"\u200Bword\u200B", "\u200Bword\u200B"},  // zero-width space is not white space
      {"\u1680\u202F\u2028你好\u2000\u200A", "你好"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(polish::trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
}

}  // namespace
