/*
 * Checks the three polish steps without a model: punctuation, then polish or translation, then
 * validation with one guarded retry. A scripted generator and scripted services stand in for the
 * model, the prompt files and the validator; they hand out prepared answers in order and record
 * each request. The tests then compare the final text, the recorded requests and the log lines.
 * Since answers go by position, a script must list replies and verdicts in the order in which the
 * steps ask for them.
 */
#include "engine/polish/polish_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/log.h"

namespace {

using polish::kGuardPrefix;

// One recorded generation request. It owns copies of the texts, because the views passed to
// generate need not outlive that call.
struct Call {
  std::string system;
  std::string user;
  float temperature;
  uint32_t budget;
  // Compares the temperature exactly, without tolerance, so expected values are written as float
  // literals such as 0.1f.
  bool operator==(const Call&) const = default;
};

// GoogleTest finds this overload by the argument's type and uses it to print a readable request
// when a comparison fails.
void PrintTo(const Call& call, std::ostream* out) {
  *out << "{" << testing::PrintToString(call.system) << ", " << testing::PrintToString(call.user)
       << ", " << call.temperature << ", " << call.budget << "}";
}

// Answers each generation with the next scripted reply and records the request.
class ScriptedGenerator final : public polish::Generator {
 public:
  // The replies are used in order, one per generation, and may be errors, which lets a test make
  // any single step fail.
  explicit ScriptedGenerator(std::vector<errors::Result<std::string>> replies)
      : replies_(std::move(replies)) {}

  errors::Result<std::string> generate(std::string_view system, std::string_view user,
                                       float temperature, uint32_t budget) override {
    // Recorded before the script is checked, so a surplus request also shows up in the calls.
    calls.push_back({std::string(system), std::string(user), temperature, budget});
    // A request beyond the script fails the test and returns an error, which keeps the index below
    // inside the vector.
    if (calls.size() > replies_.size()) {
      ADD_FAILURE() << "unexpected generation " << calls.size();
      return errors::fail("no reply scripted");
    }
    // The current call is already counted, so the first request takes reply 0.
    return replies_[calls.size() - 1];
  }

  std::vector<Call> calls;

 private:
  std::vector<errors::Result<std::string>> replies_;
};

// One recorded validator request: the text the output is judged against, the output itself, and
// the settings it is judged by.
struct Validation {
  std::string input;
  std::string output;
  std::string preset;
  bool translating;
  bool operator==(const Validation&) const = default;
};

// Prompt texts and validator verdicts of the test's own, recording what the
// steps asked for.
struct ScriptedServices {
  // One verdict per validation, in order: empty accepts the output, a text rejects it and is the
  // reason that appears in the log.
  explicit ScriptedServices(std::vector<std::optional<std::string>> verdicts)
      : verdicts(std::move(verdicts)) {}

  std::map<std::string, std::string> prompts = {
      {"punctuation.txt", "PUNCTUATE"},
      {"polish.txt", "POLISH"},
      {"polish_chat.txt", "CHAT"},
      {"translate.txt", "Into {{target_language}}. Only {{target_language}}."},
  };
  std::vector<std::optional<std::string>> verdicts;
  std::vector<std::string> prompt_requests;
  std::vector<Validation> validations;

  // The callbacks capture this object by pointer and write to its vectors, so it must stay alive
  // and in place while the returned services are in use.
  polish::StepServices services() {
    return {
        .load_prompt =
            [this](std::string_view name) {
              prompt_requests.emplace_back(name);
              auto found = prompts.find(std::string(name));
              // A name without an entry gets a generic prompt instead of an error, so a test can
              // see that an unlisted file such as polish_refined.txt was asked for.
              return found == prompts.end() ? std::string("GENERIC") : found->second;
            },
        .validate_output =
            [this](std::string_view input, std::string_view output, std::string_view preset,
                   bool translating) -> std::optional<std::string> {
              validations.push_back({std::string(input), std::string(output),
                                     std::string(preset), translating});
              // As in the generator, a surplus validation fails the test; it then counts as
              // accepted, so the run can end without reading past the verdicts.
              if (validations.size() > verdicts.size()) {
                ADD_FAILURE() << "unexpected validation " << validations.size();
                return std::nullopt;
              }
              return verdicts[validations.size() - 1];
            },
    };
  }
};

// The log lines of a run, "[perf]" durations replaced by "#.#s".
class LogCapture {
 public:
  // Returns a normalised copy and leaves the captured lines as they were. Durations differ between
  // runs, so "[perf] Step 1 (punctuation): 0.3s" becomes "[perf] Step 1 (punctuation): #.#s",
  // which can be compared exactly.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    // Anchored at the end of the line and strict about one decimal, so a duration logged in
    // another format stays as it is and fails the comparison.
    static const std::regex kDuration(R"(: \d+\.\ds$)");
    for (const auto& line : lines_) {
      result.push_back(line.starts_with("[perf]") ? std::regex_replace(line, kDuration, ": #.#s")
                                                  : line);
    }
    return result;
  }
  bool contains(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  std::vector<std::string> lines_;
  // Declared after the vector it writes to: members are destroyed in reverse order, so the sink
  // goes first and cannot write to a destroyed vector.
  logging::ScopedSink sink_{[this](std::string_view line) { lines_.emplace_back(line); }};
};

errors::Result<std::string> failure(const char* text) { return errors::fail(text); }

// A retry reply that kept the delimiters of its input.
const std::string kFramedRetry =
    "===TRANSCRIPTION START===\nHello, world!\n===TRANSCRIPTION END===";

// The budget is 200 plus bytes times factor, cut to a whole number and capped at 2048. For 1231
// bytes at 1.5 that is 200 + 1846.5 = 2046.5, so 2046; 1232 bytes reach the cap exactly. The
// largest size_t checks that a huge length also ends at the cap instead of wrapping round.
TEST(TokenBudgetTest, GrowsWithTheTextAndIsCapped) {
  struct Case {
    size_t bytes;
    float factor;
    uint32_t budget;
  } cases[] = {
      {0, 1.5f, 200},      {1, 1.5f, 201},      {100, 1.5f, 350},
      {100, 2.5f, 450},    {1231, 1.5f, 2046},  {1232, 1.5f, 2048},
      {1300, 1.5f, 2048},  {std::numeric_limits<size_t>::max(), 2.5f, 2048},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(polish::token_budget(c.bytes, c.factor), c.budget) << c.bytes << " x " << c.factor;
  }
}

// Each row scripts one way through the steps and names a log line that only the intended branch
// should explain, since several branches end in the same text. A failed or empty Step 2 still goes
// to validation with Step 1's text, which is why those rows carry a verdict.
TEST(PolishStepsTest, EachStepFallsBackToAnEarlierText) {
  struct Case {
    const char* name;
    std::vector<errors::Result<std::string>> replies;
    std::vector<std::optional<std::string>> verdicts;
    std::string final_text;
    std::string telling_line;
  } cases[] = {
      {"all steps succeed", {"Hello world.", "Hello, world."}, {std::nullopt},
       "Hello, world.", "[polish] Step 3 passed"},
      {"step 1 fails: the input goes on", {failure("boom"), "Hello."}, {std::nullopt},
       "Hello.", "[polish] Step 1 error: boom"},
      {"step 1 empty: the input goes on", {"", "Hello."}, {std::nullopt}, "Hello.",
       "[polish] Step 1 empty, using raw"},
      {"step 2 fails: step 1 stands", {"Hello world.", failure("bad")}, {std::nullopt},
       "Hello world.", "[polish] Step 2 error: bad, using Step 1 result"},
      {"step 2 empty: step 1 stands", {"Hello world.", ""}, {std::nullopt}, "Hello world.",
       "[polish] Step 2 empty, using Step 1 result"},
      {"rejected, the retry passes without its delimiters",
       {"Hello world.", "Sure! Hello world.", "  " + kFramedRetry + "\n"},
       {"starts with an answer", std::nullopt}, "Hello, world!", "[polish] Step 3: retry passed"},
      {"rejected, the retry fails", {"Hello world.", "Sure!", failure("gone")},
       {"starts with an answer"}, "Hello world.", "[polish] Step 2 retry error: gone"},
      {"rejected, the retry is empty", {"Hello world.", "Sure!", ""}, {"starts with an answer"},
       "Hello world.", "[polish] Step 3: retry empty \u2014 falling back to Step 1"},
      {"rejected, the retry holds only the delimiters",
       {"Hello world.", "Sure!",
        "===TRANSCRIPTION START===\n \n===TRANSCRIPTION END==="},
       {"starts with an answer"}, "Hello world.",
       "[polish] Step 3: retry empty \u2014 falling back to Step 1"},
      {"both rejected: step 1's text, not the input",
       {"Hello world.", "Sure!", "Of course! Hello."}, {"first", "second"}, "Hello world.",
       "[polish] Step 3 REJECTED (attempt 2): second \u2014 falling back to Step 1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row and before the run, so the search below sees just this row's lines.
    LogCapture log;
    ScriptedGenerator generator(c.replies);
    ScriptedServices scripted(c.verdicts);
    EXPECT_EQ(polish::run_polish_steps(generator, "hello world", std::nullopt, "general",
                                       scripted.services()),
              c.final_text);
    // Equal counts show that no scripted answer was left over; surplus requests are reported by
    // the scripts themselves.
    EXPECT_EQ(generator.calls.size(), c.replies.size());
    EXPECT_EQ(scripted.validations.size(), c.verdicts.size());
    EXPECT_TRUE(log.contains(c.telling_line));
  }
}

// Rejects both attempts so that the retry runs too, and its input can be checked as well as that
// of Step 2.
TEST(PolishStepsTest, StepsRunOnTheTextBeforeThem) {
  ScriptedGenerator generator({failure("boom"), "Hello.", "Hi."});
  ScriptedServices scripted({"rejected", "again"});
  polish::run_polish_steps(generator, "hello world", std::nullopt, "general", scripted.services());
  ASSERT_EQ(generator.calls.size(), 3u);
  // Step 1 failed, so Step 2, the validator and the retry all work on the input.
  EXPECT_EQ(generator.calls[1].user, "hello world");
  EXPECT_EQ(generator.calls[2].user,
            "===TRANSCRIPTION START===\nhello world\n===TRANSCRIPTION END===");
  EXPECT_EQ(scripted.validations[0], (Validation{"hello world", "Hello.", "general", false}));
  EXPECT_EQ(scripted.validations[1], (Validation{"hello world", "Hi.", "general", false}));
}

// The input and Step 1's text have equal length but different letters, so the records tell which
// of them a step received. With 100 bytes, Step 1 gets 200 + 150 = 350 tokens and the translation,
// at factor 2.5, gets 200 + 250 = 450.
TEST(PolishStepsTest, TranslationGetsTheTargetInItsPromptAndALargerBudget) {
  const std::string input(100, 'a');
  const std::string step1(100, 'b');
  ScriptedGenerator generator({step1, "Sure, " + step1, kFramedRetry});
  ScriptedServices scripted({"starts with an answer", std::nullopt});
  EXPECT_EQ(polish::run_polish_steps(generator, input, "German", "chat", scripted.services()),
            "Hello, world!");

  // Both placeholders must be filled in, not just the first.
  const std::string translate = "Into German. Only German.";
  const std::vector<Call> expected = {
      {"PUNCTUATE", input, 0.1f, 350},
      {translate, step1, 0.1f, 450},
      {std::string(kGuardPrefix) + translate,
       "===TRANSCRIPTION START===\n" + step1 + "\n===TRANSCRIPTION END===", 0.05f, 450},
  };
  EXPECT_EQ(generator.calls, expected);
  // The retry puts the guard in front of the prompt it already has, so translate.txt is requested
  // once. The chat preset does not choose the prompt here: translation takes precedence.
  EXPECT_EQ(scripted.prompt_requests, (std::vector<std::string>{"punctuation.txt", "translate.txt"}));
  const std::vector<Validation> validations = {
      {step1, "Sure, " + step1, "chat", true},
      {step1, "Hello, world!", "chat", true},
  };
  // The second validation sees the retry's text after its delimiters are removed.
  EXPECT_EQ(scripted.validations, validations);
}

TEST(PolishStepsTest, ThePresetChoosesTheStep2Prompt) {
  struct Case {
    const char* preset;
    const char* file;
    const char* prompt;
  } cases[] = {
      {"general", "polish.txt", "POLISH"},
      {"chat", "polish_chat.txt", "CHAT"},
      {"refined", "polish_refined.txt", "GENERIC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    ScriptedGenerator generator({"Hello world.", "Hello, world.", "Hello, world."});
    // The first verdict forces a retry, so that the guarded prompt can be checked for each preset
    // too.
    ScriptedServices scripted({"no", std::nullopt});
    polish::run_polish_steps(generator, "hello world", std::nullopt, c.preset, scripted.services());
    EXPECT_EQ(scripted.prompt_requests, (std::vector<std::string>{"punctuation.txt", c.file}));
    ASSERT_EQ(generator.calls.size(), 3u);
    // "Hello world." has 12 bytes, so the budget is 200 + 12 x 1.5 = 218.
    EXPECT_EQ(generator.calls[1], (Call{c.prompt, "Hello world.", 0.1f, 218}));
    EXPECT_EQ(generator.calls[2].system, std::string(kGuardPrefix) + c.prompt);
  }
}

// Fixes the order and wording of the lines. The quote in the target and the line feeds in the
// retry check the escaping: a reply of several lines must stay on one log line.
TEST(PolishStepsTest, LogsEveryStep) {
  LogCapture log;
  ScriptedGenerator generator({"Hello world.", "Sure! Hallo Welt.", kFramedRetry});
  ScriptedServices scripted({"starts with an answer", std::nullopt});
  polish::run_polish_steps(generator, "hello world", "Ger\"man", "general", scripted.services());
  const std::vector<std::string> expected = {
      "[polish] Step 1 input: hello world",
      "[polish] Step 1 output: Hello world.",
      "[perf] Step 1 (punctuation): #.#s",
      "[polish] Step 2 input: Hello world. (translate_to: Some(\"Ger\\\"man\"), preset: general)",
      "[polish] Step 2 output: Sure! Hallo Welt.",
      "[perf] Step 2 (polish): #.#s",
      "[polish] Step 3 REJECTED (attempt 1): starts with an answer \u2014 retrying with guarded "
      "prompt",
      "[polish] Step 2 retry output: ===TRANSCRIPTION START===\\u{000A}Hello, world!\\u{000A}"
      "===TRANSCRIPTION END===",
      "[polish] Step 3: retry passed",
  };
  EXPECT_EQ(log.lines(), expected);
}

// With every generation failing or empty, the input itself comes back. Step 1's result in these
// lines is then the raw input, which is also what the validator rejects.
TEST(PolishStepsTest, LogsTheFailuresOfEveryStep) {
  LogCapture log;
  ScriptedGenerator generator({failure("no context"), "", failure("decode")});
  ScriptedServices scripted({"too short"});
  EXPECT_EQ(polish::run_polish_steps(generator, "hi", std::nullopt, "email", scripted.services()),
            "hi");
  const std::vector<std::string> expected = {
      "[polish] Step 1 input: hi",
      "[polish] Step 1 error: no context",
      "[perf] Step 1 (punctuation): #.#s",
      "[polish] Step 2 input: hi (translate_to: None, preset: email)",
      "[polish] Step 2 empty, using Step 1 result",
      "[perf] Step 2 (polish): #.#s",
      "[polish] Step 3 REJECTED (attempt 1): too short \u2014 retrying with guarded prompt",
      "[polish] Step 2 retry error: decode",
      "[polish] Step 3: retry empty \u2014 falling back to Step 1",
  };
  EXPECT_EQ(log.lines(), expected);
}

}  // namespace
