#include "engine/speech/hallucination_filter.h"

#include <gtest/gtest.h>

namespace {

TEST(HallucinationFilterTest, DropsMadeUpPhrasesAndBarePunctuationAndTrimsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"  you  ", ""},
      {"Bye", ""},
      {"BYE", ""},
      {"The End", ""},
      {"Thank You For Watching", ""},
      {"\u00A0thanks for listening\u00A0", ""},  // non-breaking spaces are trimmed
      {"\u3000please subscribe\n", ""},
      {"LI\u212AE AND SUBSCRIBE", ""},           // the Kelvin sign lower-cases to "k"
      {".", ""},
      {" , ", ""},
      {"", ""},
      {" \t\n", ""},
      {" ?! ? !!", ""},
      {"...", ""},
      {"-\u00A0-\u2003*", ""},                   // white space inside counts too
      // Only whole phrases match.
      {"bye.", "bye."},
      {"Thank you.", "Thank you."},
      {"thank you thank you", "thank you thank you"},
      {"you know what", "you know what"},
      // Only ASCII punctuation counts.
      {"\u2026", "\u2026"},
      {"\u3002", "\u3002"},
      {"  Hello world.\u00A0", "Hello world."},
      {"\u3000\u4F60\u597D\u3000", "\u4F60\u597D"},
  };
  for (const auto& [text, filtered] : cases) {
    EXPECT_EQ(asr::filter_hallucinations(text), filtered) << testing::PrintToString(text);
  }
}

}  // namespace
