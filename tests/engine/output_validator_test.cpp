/*
 * Checks that the validator either accepts a polished text or gives the expected reason for
 * rejecting it. A table of input and output pairs runs through polish::validate_output, and the
 * verdict must equal the row's reason word for word, or be empty for an accepted output. Rows are
 * grouped by rule, and many sit in pairs on the two sides of a limit.
 */
#include "engine/polish/output_validator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The defaults describe the plainest situation: the general preset, no translation and an accepted
// output. A row that gives just a name and two texts therefore expects no rejection.
struct Case {
  const char* name;
  std::string input;
  std::string output;
  std::string preset = "general";
  bool translating = false;
  std::optional<std::string_view> expected = std::nullopt;
};

// Reasons are compared by content, so rewording one in the validator fails the rows that expect
// it. Exact reasons also show that the intended rule fired and not another that rejects the same
// output.
constexpr std::string_view kTooLong = "output too long vs input";
constexpr std::string_view kOpenerZh = "starts with assistant pattern (zh)";
constexpr std::string_view kOpenerEn = "starts with assistant pattern (en)";
constexpr std::string_view kGreeting = "starts with greeting pattern";
constexpr std::string_view kCodeBlocks = "output contains code blocks";
constexpr std::string_view kHeaders = "output contains multiple markdown headers";
constexpr std::string_view kQuestion = "output asks user a question";
constexpr std::string_view kNoOverlap = "output shares almost no content with input";

// Repeats a whole unit, not a byte, so a multi-byte character stays intact: 好 taken 10 times gives
// 10 characters in 30 bytes of UTF-8.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// In the overlap rows, "we zzzzzzzzz" has 12 characters and so 10 windows of three, of which just
// "we " occurs in the input: 1/10 = 0.1, enough for general. One more z makes 11 windows and 1/11,
// about 0.09, which is too low for general but still enough for email.
TEST(OutputValidatorTest, JudgesEachRuleInOrderPerPreset) {
  // Shares no trigram with a run of a's, yet such outputs can pass, because ten characters are too
  // few for the overlap rule to apply.
  const std::string ten = "abcdefghij";
  const std::string ten_zh = repeat("好", 10);  // counted in characters, not bytes
  // Long enough for the overlap rule, while the 26 characters of the unrelated output stay far
  // below the general length limit of 2.5 x 40 = 100, so the overlap alone decides.
  const std::string sentence = "we should meet on friday at noon to talk";  // 40 characters
  const Case cases[] = {
      // Rule 1: the length ratio per case; an input under 6 characters never fails it.
      {"general 10 to 26", ten, repeat("a", 26), "general", false, kTooLong},
      {"general 10 to 25", ten, repeat("a", 25)},
      {"chinese by characters", ten_zh, repeat("好", 25)},
      {"chinese 26 characters", ten_zh, repeat("好", 26), "general", false, kTooLong},
      {"chat 10 to 21", ten, repeat("a", 21), "chat", false, kTooLong},
      {"chat 10 to 20", ten, repeat("a", 20), "chat"},
      {"translating 10 to 40", ten, repeat("a", 40), "chat", true},
      {"translating 10 to 41", ten, repeat("a", 41), "general", true, kTooLong},
      {"email 10 to 30", ten, repeat("a", 30), "email"},
      {"article 10 to 31", ten, repeat("a", 31), "article", false, kTooLong},
      {"short input", "abcde", repeat("a", 500)},
      // Rules 2 and 3: openers as plain prefixes of the trimmed texts.
      {"Sure on both", "Sure thing, see you", "Sure thing, see you."},
      {"Sure only in output", "see you then", "Sure! see you then", "general", false, kOpenerEn},
      {"Surely", "it works", "Surely it works", "general", false, kOpenerEn},
      {"I can't", "it fails", "I can't do it fails", "general", false, kOpenerEn},
      {"leading blanks", "see you then", "\n  Sure, see you then", "general", false, kOpenerEn},
      {"chinese opener", "明天见", "好的，明天见", "general", false, kOpenerZh},
      {"chinese opener in input", "好的明天见", "好的，明天见"},
      {"opener when translating", "明天见", "以下是译文：see you", "general", true, kOpenerZh},
      // Rule 4: greetings, excused for e-mail unless translating.
      {"Hi name general", "tell bob", "Hi Bob, tell bob", "general", false, kGreeting},
      {"Hi name email", "tell bob", "Hi Bob, tell bob", "email"},
      {"Hi name email translating", "tell bob", "Hi Bob, tell bob", "email", true, kGreeting},
      {"Hi exclamation", "tell bob", "Hi! tell bob"},
      {"Hello in input too", "Hello bob", "Hello Bob."},
      // Rule 5: Markdown, excused when the input has some.
      {"one header", "notes", "## Notes"},
      {"two headers", "notes and more", "## Notes\n## More", "general", false, kHeaders},
      {"level three headers count", "a and b", "### a\n### b", "general", false, kHeaders},
      {"two headers article", "notes and more", "## Notes\n## More", "article"},
      {"two headers article translating", "notes and more", "## Notes\n## More", "article", true,
       kHeaders},
      {"code block", "run ls", "```\nls\n```", "general", false, kCodeBlocks},
      {"code block coding", "run ls", "```\nls\n```", "coding"},
      {"dictated fence", "```ls", "```\nls\n```"},
      {"dictated header", "## a b", "## a\n## b"},
      // Rule 6: questions the input did not ask.
      {"question", "send it to the team", "Send it to the team. Would you like", "general", false,
       kQuestion},
      {"question asked", "Would you like tea", "Would you like tea?"},
      {"question chat", "send it to the team", "Send it to the team. Would you like", "chat"},
      {"question chat translating", "send it to the team", "Send it to the team. Would you like",
       "chat", true, kQuestion},
      {"chinese question", "发给他", "发给他。需要我帮忙吗", "general", false, kQuestion},
      // Rule 7: trigram overlap from 21 input characters on, never when translating.
      {"unrelated", sentence, "completely different words", "general", false, kNoOverlap},
      {"unrelated translating", sentence, "completely different words", "general", true},
      {"input of 20", repeat("x", 20), "completely different words"},
      {"input of 21", repeat("x", 21), "completely different words", "general", false, kNoOverlap},
      {"output of 2", sentence, "ok"},
      // One shared trigram in ten output windows: exactly 0.1 passes for general, 0.08 for email.
      {"overlap at minimum", "we should meet on friday", "we zzzzzzzzz"},
      {"overlap below minimum", "we should meet on friday", "we zzzzzzzzzz", "general", false,
       kNoOverlap},
      {"overlap email", "we should meet on friday", "we zzzzzzzzzz", "email"},
      {"clean polish", "so um we should meet on friday at noon", "So, we should meet on Friday at noon."},
  };
  // An expectation, unlike an assertion, lets the remaining rows run after one fails; the name
  // tells which row it was.
  for (const auto& c : cases) {
    EXPECT_EQ(polish::validate_output(c.input, c.output, c.preset, c.translating), c.expected) << c.name;
  }
}

}  // namespace
