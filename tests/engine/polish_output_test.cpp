/*
 * Checks how generated pieces are gathered into one text, cut at a stop token and trimmed. Pieces
 * go to append in order, which returns true once a stop token is complete, even one spread over
 * several pieces; finish then gives the cleaned text.
 */
#include "engine/polish/polish_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using polish::GenerationOutput;

const std::vector<std::string> kTurnStopTokens = {"<end_of_turn>", "<start_of_turn>", "<eos>"};

// In the list order row, end_of_turn stands first in the list, so the text is cut there although
// start_of_turn occurs earlier; the marker left inside is removed, which gives "ab".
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

// An empty string is found at the start of every text, so a plain search for it would stop the
// first append.
TEST(GenerationOutputTest, AnEmptyStopTokenStopsNothing) {
  GenerationOutput output({"", "END"});
  EXPECT_FALSE(output.append("some text"));
  EXPECT_TRUE(output.append(" END"));
  EXPECT_EQ(output.finish(), "some text");
}

}  // namespace
