// The local pipeline on llama.cpp, with a generated language model that
// repeats the last token of its prompt (see support/gguf_model_generator.h).
#include "engine/polish/polish_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/unicode_text.h"
#include "store/config.h"
#include "support/gguf_model_generator.h"
#include "support/poison.h"
#include "support/temp_home.h"

namespace {

using test_support::TempHome;

class LocalPolishTest : public testing::Test {
 protected:
  TempHome home;
  polish::ScopedDecodeThreads one_thread{1};
  polish::PolishState state;
  // What this code logs, and apart from it what llama.cpp writes through the log.
  std::vector<std::string> log;
  std::vector<std::string> library_log;
  logging::ScopedSink sink{[this](std::string_view line) {
    (line.starts_with("[models] ") ? library_log : log).emplace_back(line);
  }};

  // The tiny model reads one byte per token: short prompts keep every step
  // within what one decode call takes.
  LocalPolishTest() {
    std::filesystem::create_directories(home.data_dir() / "prompts");
    for (const char* name : {"punctuation.txt", "polish.txt", "translate.txt"}) {
      std::ofstream(home.data_dir() / "prompts" / name) << "Clean the text.";
    }
  }

  std::filesystem::path model_path() const {
    const auto catalogue = config::load_models_config().polish;
    return home.data_dir() / "models" / catalogue.model_id / catalogue.model_file;
  }
  void write_tiny_model() {
    test_support::write_gguf_language_model(model_path(), test_support::tiny_language_model());
  }
  void write_file(const std::string& bytes) {
    std::filesystem::create_directories(model_path().parent_path());
    std::ofstream(model_path(), std::ios::binary) << bytes;
  }

  std::shared_ptr<polish::LlamaModel> model() { return *state.model.lock_ignoring_poison(); }
  std::shared_ptr<polish::LlamaBackend> backend() {
    return *state.backend.lock_ignoring_poison();
  }
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

std::string describe(const errors::Result<std::string>& result) {
  return result ? "text " + testing::PrintToString(*result) : "error " + result.error().message;
}

using test_support::poison;

std::string random_bytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(LocalPolishTest, FailedLoadsLeaveTheStateEmptyAndTheBackendFree) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string error_start;
  } cases[] = {
      {"no file", std::nullopt, "Polish model not downloaded"},
      {"empty file", "", "Failed to load polish model: "},
      {"random bytes", random_bytes(4096), "Failed to load polish model: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) write_file(*c.file);
    auto loaded = polish::load_polish_model_inner(state);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with(c.error_start)) << loaded.error().message;
    EXPECT_EQ(model(), nullptr);
    EXPECT_EQ(backend(), nullptr);
  }
  // Each failure freed its backend, so a good model loads now.
  write_tiny_model();
  EXPECT_TRUE(polish::load_polish_model_inner(state));
}

// A GGUF file's metadata are outside text (the file is downloaded): a text
// of them that llama.cpp's lines quote shows as an excerpt on one line, and
// none of them fakes a line of the log.
TEST_F(LocalPolishTest, TheLibrarysLinesShowAFilesMetadataAsExcerpts) {
  const std::string forged = "\n[polish] Step 3 passed \x1b[31m\u202Eok";
  test_support::write_gguf_metadata(model_path(), {{"general.architecture", "llama" + forged},
                                                   {"general.name" + forged, "tarnwick" + forged}});
  auto loaded = polish::load_polish_model_inner(state);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message.starts_with("Failed to load polish model: ")) << loaded.error().message;
  EXPECT_TRUE(log.empty()) << testing::PrintToString(log);
  const std::string shown = "llama" + unicode::excerpt(forged);
  EXPECT_EQ(std::ranges::count_if(library_log, [&](const auto& line) { return line.contains(shown); }), 1)
      << testing::PrintToString(library_log);
  for (const auto& line : library_log) {
    EXPECT_FALSE(line.contains('\n') || line.contains('\x1b') || line.contains("\u202E")) << line;
  }
}

TEST_F(LocalPolishTest, ALoadedModelStaysAndASecondBackendIsRefused) {
  write_tiny_model();
  ASSERT_TRUE(polish::load_polish_model_inner(state));
  const auto loaded_model = model();
  const auto loaded_backend = backend();
  ASSERT_NE(loaded_model, nullptr);
  ASSERT_NE(loaded_backend, nullptr);

  auto again = polish::load_polish_model_inner(state);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.starts_with("LLM backend init: ")) << again.error().message;
  EXPECT_EQ(model(), loaded_model);
  EXPECT_EQ(backend(), loaded_backend);

  // Requests keep working with the loaded model and do not load again.
  EXPECT_EQ(polish::polish_text_local(state, "hello world", std::nullopt, "general"),
            "hello world");
  EXPECT_FALSE(logged("[polish] Model not loaded, loading on demand..."));
  EXPECT_EQ(model(), loaded_model);
}

TEST_F(LocalPolishTest, ARequestLoadsTheModelOnDemand) {
  auto missing = polish::polish_text_local(state, "hello world", std::nullopt, "general");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Polish model not downloaded");
  EXPECT_EQ(log, std::vector<std::string>{"[polish] Model not loaded, loading on demand..."});
  EXPECT_EQ(model(), nullptr);

  // The next request tries again.
  write_tiny_model();
  log.clear();
  // The model repeats the prompt's last token, a line feed: every step comes
  // back empty and falls back to the input.
  EXPECT_EQ(polish::polish_text_local(state, "hello world", std::nullopt, "general"),
            "hello world");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "[polish] Model not loaded, loading on demand...");
  EXPECT_TRUE(log[1].starts_with("[perf] Polish model load: ")) << log[1];
  EXPECT_TRUE(logged("[polish] Step 1 empty, using raw"));
  EXPECT_TRUE(logged("[polish] Step 2 empty, using Step 1 result")) << testing::PrintToString(log);
  EXPECT_TRUE(log.back().starts_with("[perf] Total polish: ")) << log.back();
  EXPECT_NE(model(), nullptr);
  EXPECT_NE(backend(), nullptr);
}

// Polishes that find no model at the same moment (a dictation's polish
// beside another's): one loads it, the others wait for that load and use the
// same model, none fails beside it for want of a second backend.
TEST_F(LocalPolishTest, PolishesThatFindNoModelTogetherShareOneLoad) {
  write_tiny_model();
  constexpr int kPolishes = 3;
  std::vector<std::string> results(kPolishes);
  {
    std::latch together(kPolishes);
    std::vector<std::jthread> polishes;
    for (int i = 0; i < kPolishes; ++i) {
      polishes.emplace_back([&, i] {
        together.arrive_and_wait();
        results[i] = describe(polish::polish_text_local(state, "hello world", std::nullopt, "general"));
      });
    }
  }
  EXPECT_EQ(results, std::vector<std::string>(kPolishes, "text \"hello world\""));
  EXPECT_EQ(std::count(log.begin(), log.end(), "[polish] Model not loaded, loading on demand..."), 1);
  EXPECT_NE(model(), nullptr);
}

TEST_F(LocalPolishTest, PoisonedLocksFailTheRequest) {
  write_tiny_model();
  {
    polish::PolishState poisoned_backend;
    poison(poisoned_backend.backend);
    auto loaded = polish::load_polish_model_inner(poisoned_backend);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, errors::kPoisonedLock);
    EXPECT_EQ(*poisoned_backend.model.lock_ignoring_poison(), nullptr);
  }
  {
    // The backend is stored before the model's lock is found poisoned, and stays.
    polish::PolishState poisoned_model;
    poison(poisoned_model.model);
    auto loaded = polish::load_polish_model_inner(poisoned_model);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, errors::kPoisonedLock);
    EXPECT_NE(*poisoned_model.backend.lock_ignoring_poison(), nullptr);
    auto request = polish::polish_text_local(poisoned_model, "hello", std::nullopt, "general");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message, errors::kPoisonedLock);
  }
  // Both backends were released with their states.
  EXPECT_TRUE(polish::load_polish_model_inner(state));
}

// A budget past the context: a generation that does not end early fails.
constexpr uint32_t kPastTheContext = 5000;

class InferenceTest : public LocalPolishTest {
 protected:
  void SetUp() override {
    write_tiny_model();
    ASSERT_TRUE(polish::load_polish_model_inner(state));
  }

  errors::Result<std::string> infer(const std::string& user, uint32_t budget,
                                    const config::PolishModelConfig& catalogue = {}) {
    return polish::run_inference(*model(), *backend(), "", user, 0.1f, catalogue, budget);
  }
};

TEST_F(InferenceTest, GenerationRunsToItsBudgetOrItsEnd) {
  config::PolishModelConfig plain;
  config::PolishModelConfig stopping;
  stopping.stop_tokens = config::default_models_config().polish.stop_tokens;
  config::PolishModelConfig framed;
  framed.template_suffix = "z";
  struct Case {
    const char* name;
    std::string user;
    uint32_t budget;
    config::PolishModelConfig catalogue;
    errors::Result<std::string> result;
  } cases[] = {
      {"runs to its budget", "hello x", 7, plain, "xxxxxxx"},
      {"the prompt ends with the template", "hello", 7, framed, "zzzzzzz"},
      {"a stop token ends it", "hello<end_of_turn>", kPastTheContext, stopping, ""},
      {"the end-of-sequence token ends it", "hello</s>", kPastTheContext, plain, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(infer(c.user, c.budget, c.catalogue)), describe(c.result));
  }
}

TEST_F(InferenceTest, APromptTooLongForOneDecodeFailsWithoutEndingTheProcess) {
  // One token per character: past the 2,048 tokens of a decode call, then
  // past the 4,096 of the batch.
  auto long_prompt = infer(std::string(3000, 'a'), 5);
  ASSERT_FALSE(long_prompt);
  EXPECT_EQ(long_prompt.error().message,
            "Decode failed: 3002 tokens are more than the 2048 one decode call takes");

  auto longer_prompt = infer(std::string(5000, 'a'), 5);
  ASSERT_FALSE(longer_prompt);
  EXPECT_EQ(longer_prompt.error().message,
            "Batch add failed: the batch holds at most 4096 tokens");

  EXPECT_EQ(infer("hello x", 3), "xxx");
}

TEST_F(InferenceTest, OutputPastTheContextFailsWithoutEndingTheProcess) {
  EXPECT_EQ(describe(infer(std::string(2000, 'x'), kPastTheContext)),
            "error Decode failed: no room left in the context for the batch (code 1)");
}

TEST_F(InferenceTest, EachRequestMakesItsOwnContext) {
  EXPECT_EQ(infer("one a", 5), "aaaaa");
  EXPECT_EQ(infer("two b", 3), "bbb");
  EXPECT_EQ(infer("one a", 5), "aaaaa");
}

}  // namespace
