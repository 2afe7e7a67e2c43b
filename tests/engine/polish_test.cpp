#include "engine/polish/polish.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/prompts/prompts.h"
#include "engine/signed_in_cloud.h"

namespace {

using namespace std::chrono_literals;
using test_support::CloudReply;
using test_support::FakeCloud;

// The local pipeline as the dispatcher sees it: records its calls and
// answers as told.
struct ScriptedLocalPolisher {
  struct Call {
    std::string text;
    std::optional<std::string> target;
    std::string preset;
  };
  std::vector<Call> calls;
  errors::Result<std::string> answer = std::string("locally polished");

  // The function holds a pointer to this object, which must outlive it. The answer is read at the
  // time of each call, so a test can change it between two calls.
  polish::LocalPolisher as_function() {
    return [this](polish::PolishState&, std::string_view text, const std::optional<std::string>& target,
                  std::string_view preset) {
      calls.push_back({std::string(text), target, std::string(preset)});
      return answer;
    };
  }
};

// Builds the JSON body of a successful reply. Going through the JSON library escapes line feeds
// and quotes, so a text such as "Hello.\n" arrives intact.
std::string prompt_reply(const std::string& text) {
  return nlohmann::json{{"text", text}}.dump();
}

class PolishTextTest : public SignedInCloudTest {
 protected:
  errors::Result<std::string> polish(std::string_view text, std::optional<std::string> target = std::nullopt,
                                     std::optional<std::string> preset = std::nullopt) {
    return polish::polish_text(state, text, target, preset, local.as_function());
  }

  // The system prompt and text of each request the polish endpoint received.
  std::vector<std::pair<std::string, std::string>> prompt_requests() {
    // Requests come in the order received and include the validation ones, since these go to the
    // same endpoint. Earlier calls of the same test are counted too.
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& request : cloud.requests_to("/api/v1/polish")) {
      auto body = nlohmann::json::parse(request.body);
      sent.emplace_back(body["system_prompt"], body["text"]);
    }
    return sent;
  }

  polish::PolishState state;
  ScriptedLocalPolisher local;
};

TEST_F(PolishTextTest, BlankTextComesBackAsGivenWithoutAnyWork) {
  set("api_base_url", "http://127.0.0.1:1");
  // The last case holds U+3000, the ideographic space, so blank means more than ASCII white space.
  // The result must keep the white space as given, not shrink to an empty string.
  for (std::string blank : {"", " \n\t", "\u3000\n"}) {
    EXPECT_EQ(polish(blank, "English"), blank);
  }
  EXPECT_TRUE(local.calls.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(PolishTextTest, AnyPolishSourceButExactlyCloudRunsTheLocalPipeline) {
  // The comparison is exact: a capital letter or a leading space is enough to leave the cloud
  // road.
  for (std::string source : {"Cloud", " cloud", "local", ""}) {
    set("polish_source", source);
    EXPECT_EQ(polish("hello", "Deutsch", "chat"), "locally polished") << source;
  }
  // Stops the test here if a call is missing, because the lines below index into the list.
  ASSERT_EQ(local.calls.size(), 4u);
  EXPECT_EQ(local.calls[0].text, "hello");
  EXPECT_EQ(local.calls[0].target, "Deutsch");
  EXPECT_EQ(local.calls[0].preset, "chat");
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(log[0], "[polish] translate_to=Some(\"Deutsch\"), preset=chat");

  // Its failure is the command's failure.
  local.answer = errors::fail("Polish model not downloaded");
  // The source is still the empty string the loop set last, so this call goes to the local
  // pipeline as well. With no preset given, it must receive "general".
  auto failed = polish("hello");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Polish model not downloaded");
  EXPECT_EQ(local.calls.back().preset, "general");

  // No database at all reads as not "cloud" too.
  database.reset();
  std::filesystem::remove_all(home.data_dir());
  local.answer = std::string("local again");
  EXPECT_EQ(polish("hello"), "local again");
}

TEST_F(PolishTextTest, CloudRoadPolishesThenValidates) {
  // The reply has white space on both ends to show that it is trimmed, both in the result and in
  // the text sent for validation.
  cloud.script(FakeCloud::kPolish, {CloudReply::json(200, prompt_reply("  Hello, world.\n"))});
  EXPECT_EQ(polish("hello world"), "Hello, world.");
  EXPECT_TRUE(local.calls.empty());

  auto sent = prompt_requests();
  ASSERT_EQ(sent.size(), 2u);
  // The system prompt is the preset's text, a blank line, then the rule to keep the language. The
  // user's words travel apart from it, in the text field.
  EXPECT_EQ(sent[0], std::make_pair(polish::load_prompt("polish.txt") + "\n\n" + polish::load_prompt("lang_same.txt"),
                                    std::string("hello world")));
  EXPECT_EQ(sent[1], std::make_pair(polish::load_prompt("validate_same.txt"),
                                    std::string("Text A (original): hello world\n\nText B (polished): Hello, world.")));

  const std::vector<std::string> expected_start = {
      "[polish] translate_to=None, preset=general",
      "[polish] Cloud input: hello world",
      "[polish] Step 1: polish only (preserve language)",
  };
  // Guards the iterator arithmetic and the index from the end below, which would run out of range
  // on a short log.
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), expected_start);
  EXPECT_TRUE(logged("[polish] Step 1 output: Hello, world."));
  EXPECT_TRUE(logged("[validate] LLM result: PASS"));
  EXPECT_TRUE(logged("[polish] Validation passed"));
  EXPECT_TRUE(log[log.size() - 2].starts_with("[perf] Validation: "));
  EXPECT_TRUE(log.back().starts_with("[perf] Total cloud pipeline: "));
  EXPECT_TRUE(std::ranges::none_of(log, [](const std::string& line) { return line.find("Step 2") != std::string::npos; }));
}

TEST_F(PolishTextTest, AFailedFirstRequestHandsTheWholeRequestToTheLocalPipeline) {
  // Three replies for the three attempts of step 1. The total of three requests further down shows
  // that neither translation nor validation was tried after the failure.
  cloud.script(FakeCloud::kPolish, {CloudReply::json(500, "down"), CloudReply::json(500, "down"),
                                    CloudReply::json(500, "down")});
  EXPECT_EQ(polish("hello", "English", "email"), "locally polished");
  ASSERT_EQ(local.calls.size(), 1u);
  EXPECT_EQ(local.calls[0].target, "English");
  EXPECT_EQ(local.calls[0].preset, "email");
  EXPECT_EQ(cloud.requests().size(), 3u);
  EXPECT_TRUE(logged("[polish] Step 1 cloud error: Cloud polish failed after 3 attempts. Please check your "
                     "network connection. Last error: HTTP 500 Internal Server Error: down, falling back to local"));
  EXPECT_TRUE(std::ranges::none_of(log, [](const std::string& line) { return line.starts_with("[perf] Step 1"); }));

  // Not signed in: the sign-in message, then the local pipeline's own failure.
  fake_store.store.token = "";
  local.answer = errors::fail("Polish model not downloaded");
  auto failed = polish("hello");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Polish model not downloaded");
  // The error message is put into the line unchanged, with its own full stop, hence the "., " in
  // the expected text.
  EXPECT_TRUE(logged("[polish] Step 1 cloud error: Cloud polish requires sign-in. Please sign in to use cloud "
                     "features., falling back to local"));
}

TEST_F(PolishTextTest, TheTranslationStepAndTheValidationVerdict) {
  struct Case {
    const char* name;
    std::vector<CloudReply> replies;  // Step 1, Step 2 (attempts), validation
    std::string result;
    std::string judged;  // Text B of the validation request
  } cases[] = {
      {"translated and passed",
       {CloudReply::json(200, prompt_reply("Hallo Welt.")), CloudReply::json(200, prompt_reply("Hello world.")),
        CloudReply::json(200, prompt_reply("PASS"))},
       "Hello world.", "Hello world."},
      {"translation failed, passed",
       {CloudReply::json(200, prompt_reply("Hallo Welt.")), CloudReply::json(500, ""), CloudReply::json(500, ""),
        CloudReply::json(500, ""), CloudReply::json(200, prompt_reply("PASS"))},
       "Hallo Welt.", "Hallo Welt."},
      {"translation failed, refused",
       {CloudReply::json(200, prompt_reply("Hallo Welt.")), CloudReply::json(500, ""), CloudReply::json(500, ""),
        CloudReply::json(500, ""), CloudReply::json(200, prompt_reply("FAIL"))},
       "hallo welt", "Hallo Welt."},
      {"translation empty, passed",
       {CloudReply::json(200, prompt_reply("Hallo Welt.")), CloudReply::json(200, prompt_reply(" ")),
        CloudReply::json(200, prompt_reply("pass"))},
       "Hallo Welt.", "Hallo Welt."},
      {"polish empty, translated",
       {CloudReply::json(200, prompt_reply("")), CloudReply::json(200, prompt_reply("hello world")),
        CloudReply::json(200, prompt_reply("PASS"))},
       "hello world", "hello world"},
  };
  for (const auto& c : cases) {
    // A new server for each case starts with no recorded requests, so the count can be compared
    // with that case's replies alone.
    FakeCloud fresh;
    set("api_base_url", fresh.base_url());
    fresh.script(FakeCloud::kPolish, c.replies);
    log.clear();
    EXPECT_EQ(polish("hallo welt", "Englisch (UK)"), c.result) << c.name;

    auto requests = fresh.requests();
    // With one polish request, three failed translation attempts and one validation, a case has
    // five requests; without failures it has three. Index 1 is therefore the first translation
    // attempt and the last one is the validation.
    ASSERT_EQ(requests.size(), c.replies.size()) << c.name;
    auto step2 = nlohmann::json::parse(requests[1].body);
    auto validation = nlohmann::json::parse(requests.back().body);
    EXPECT_EQ(step2["system_prompt"], polish::fill_target_language(polish::load_prompt("translate.txt"), "Englisch (UK)"));
    // Translation starts from the polished text, or from the raw text when polishing gave nothing.
    EXPECT_EQ(step2["text"], std::string(c.name) == "polish empty, translated" ? "hallo welt" : "Hallo Welt.");
    EXPECT_EQ(validation["system_prompt"],
              polish::fill_target_language(polish::load_prompt("validate_translate.txt"), "Englisch (UK)"));
    EXPECT_EQ(validation["text"], "Text A (original): hallo welt\n\nText B (polished): " + c.judged) << c.name;
    EXPECT_EQ(log[0], "[polish] translate_to=Some(\"Englisch (UK)\"), preset=general");
    EXPECT_TRUE(logged("[polish] Step 2: translate to Englisch (UK)")) << c.name;
  }
  // Once step 1 has answered, even with an empty text, neither a failed translation nor a refusal
  // leads to the local pipeline.
  EXPECT_TRUE(local.calls.empty());
}

TEST_F(PolishTextTest, StepLogLinesOnEmptyAndFailedReplies) {
  cloud.script(FakeCloud::kPolish, {CloudReply::json(200, prompt_reply("")), CloudReply::json(200, prompt_reply("")),
                                    CloudReply::json(200, prompt_reply("FAIL"))});
  // Both empty replies and the refusal lead to the same raw text, outer spaces included, so only
  // the log lines below tell whether each fallback was taken.
  EXPECT_EQ(polish(" raw text ", "English"), " raw text ");
  EXPECT_TRUE(logged("[polish] Step 1 returned empty, using raw text"));
  EXPECT_TRUE(logged("[polish] Step 2 returned empty, keeping polished text"));
  EXPECT_TRUE(logged("[polish] Validation FAILED \u2014 falling back to raw text"));

  // A 404 is tried three times just as a 500 is.
  cloud.script(FakeCloud::kPolish, {CloudReply::json(200, prompt_reply("Polished.")), CloudReply::json(404, "gone"),
                                    CloudReply::json(404, "gone"), CloudReply::json(404, "gone")});
  EXPECT_EQ(polish("raw", "English"), "Polished.");
  EXPECT_TRUE(logged("[polish] Step 2 translate failed: Cloud polish failed after 3 attempts. Please check your "
                     "network connection. Last error: HTTP 404 Not Found: gone, keeping polished text"));
  for (auto label : {"[perf] Step 1 (polish): ", "[perf] Step 2 (translate): ", "[perf] Validation: "}) {
    EXPECT_TRUE(std::ranges::any_of(log, [&](const std::string& line) {
      // Checks only the shape of a duration, a decimal point and a closing "s", since the measured
      // value differs from run to run.
      return line.starts_with(label) && line.ends_with("s") && line.find('.') != std::string::npos;
    })) << label;
  }
}

TEST_F(PolishTextTest, AValidationThatTimesOutLetsTheTextThrough) {
  auto waits = cloud::timing();
  // Only the validation limit is shortened; the polish request keeps its usual one.
  waits.validate_timeout = 200ms;
  cloud::ScopedTiming short_validation(waits);
  // The late reply says FAIL on purpose. It comes after 1 s against a limit of 200 ms; were it
  // waited for, the result would be "raw" instead of "Polished.".
  cloud.script(FakeCloud::kPolish, {CloudReply::json(200, prompt_reply("Polished.")),
                                    CloudReply{.body = prompt_reply("FAIL"), .delay = 1s}});
  EXPECT_EQ(polish("raw"), "Polished.");
  EXPECT_TRUE(logged("[polish] Validation passed"));
}

TEST_F(PolishTextTest, APresetWithoutItsOwnFileUsesTheGenericPrompt) {
  const auto faithful_file = home.data_dir() / "prompts" / "polish_faithful.txt";
  EXPECT_EQ(polish("raw", std::nullopt, "faithful"), "raw");
  // Loading the missing preset prompt also creates its file, which the user can then edit.
  EXPECT_TRUE(std::filesystem::exists(faithful_file));
  EXPECT_EQ(prompt_requests().at(0).first,
            std::string(polish::kGenericPrompt) + "\n\n" + polish::load_prompt("lang_same.txt"));
  EXPECT_EQ(log[0], "[polish] translate_to=None, preset=faithful");

  // A preset that would reach outside the prompt directory gets the generic prompt too.
  EXPECT_EQ(polish("raw", std::nullopt, "../../escape"), "raw");
  // Each call sends a polish and a validation request, so the first call holds indexes 0 and 1,
  // and index 2 is the polish request of this second call.
  EXPECT_EQ(prompt_requests().at(2).first,
            std::string(polish::kGenericPrompt) + "\n\n" + polish::load_prompt("lang_same.txt"));
  EXPECT_FALSE(std::filesystem::exists(home.home() / "escape.txt"));
}

}  // namespace
