/*
 * Checks how the model catalogue is read from models.json, written to it and defended against bad
 * content. Loading writes the defaults when there is no file, and otherwise reads the file without
 * changing it. Content that does not parse gives the defaults and one log line, a file that cannot
 * be read gives them silently, and a missing home directory ends the process. The tests use a
 * temporary home and compare whole files and whole logs.
 */
#include "store/config.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json_text.h"
#include "core/log.h"
#include "support/files.h"
#include "support/models_catalogue.h"
#include "support/temp_home.h"

namespace {

using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

// models.json as the program writes the defaults, typed out by hand.
constexpr std::string_view kDefaultFileText = R"json({
  "asr": {
    "model_id": "whisper-large-v3-turbo",
    "model_file": "ggml-large-v3-turbo-q5_0.bin",
    "display_name": "Whisper Large V3 Turbo (99 languages)",
    "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",
    "size_bytes": 574000000
  },
  "polish": {
    "model_id": "gemma-4-e4b",
    "model_file": "gemma-4-E4B-it-Q4_K_M.gguf",
    "display_name": "Gemma 4 E4B (AI Polish)",
    "url": "https://huggingface.co/ggml-org/gemma-4-E4B-it-GGUF/resolve/main/gemma-4-E4B-it-Q4_K_M.gguf",
    "size_bytes": 5340000000,
    "template_prefix": "<start_of_turn>user\n",
    "template_suffix": "<end_of_turn>\n<start_of_turn>model\n",
    "stop_tokens": [
      "<end_of_turn>",
      "<start_of_turn>",
      "<eos>"
    ],
    "system_prefix": "<start_of_turn>system\n",
    "system_suffix": "<end_of_turn>\n",
    "context_history_count": 5
  }
})json";

class CatalogueTest : public testing::Test {
 protected:
  TempHome home;
  std::vector<std::string> log;
  // Declared after log, so it is destroyed first and cannot write to a vector that is already
  // gone.
  logging::ScopedSink sink{[this](std::string_view line) { log.emplace_back(line); }};

  std::filesystem::path file() const { return home.data_dir() / "models.json"; }
};

// Changes the first match only, and throws when there is none. Without that, a case whose search
// text no longer fits the defaults would quietly test the valid file.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no " + std::string(from) + " in the text");
  return text.replace(at, from.size(), to);
}

TEST_F(CatalogueTest, NoFileGivesTheDefaultsAndWritesThemExactly) {
  EXPECT_EQ(config::load_models_config(), config::default_models_config());
  // A byte-for-byte comparison, so indentation, the order of the fields and the lack of a final
  // newline are all part of the format.
  EXPECT_EQ(read_file(file()), kDefaultFileText);
  // The second call reads the file it wrote.
  EXPECT_EQ(config::load_models_config(), config::default_models_config());
  EXPECT_TRUE(log.empty());
}

TEST_F(CatalogueTest, GetModelsConfigIsCompactInFieldOrderAndCreatesTheFile) {
  // ordered_json keeps the order of the file where plain json would sort the keys, and dump
  // without an indent gives the compact form.
  auto expected = nlohmann::ordered_json::parse(kDefaultFileText).dump();
  EXPECT_EQ(json_text::dump(config::get_models_config()), expected);
  EXPECT_NE(expected.find(R"("template_prefix":"<start_of_turn>user\n")"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(CatalogueTest, AnUnusableFileGivesTheDefaultsAndStaysAsItWas) {
  const std::string valid(kDefaultFileText);
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // part of the parser's reason, so each case fails for its own fault
  } cases[] = {
      {"only asr", replaced(valid, valid.substr(valid.find(",\n  \"polish\"")), "\n}"),
       "polish: missing"},
      {"duplicate key in a record",
       replaced(valid, R"("url": "https://huggingface.co/ggerganov)",
                R"("url": "x", "url": "https://huggingface.co/ggerganov)"),
       "duplicate key \"url\""},
      {"duplicate record", replaced(valid, "\n}", R"(, "asr": {}})"), "duplicate key \"asr\""},
      {"size with a decimal point", replaced(valid, "574000000", "574000000.0"), "asr.size_bytes"},
      {"size with an exponent", replaced(valid, "574000000", "5.74e8"), "asr.size_bytes"},
      {"negative size", replaced(valid, "5340000000", "-1"), "polish.size_bytes"},
      {"size as a string", replaced(valid, "574000000", "\"574000000\""), "asr.size_bytes"},
      {"size past 64 bits", replaced(valid, "574000000", "18446744073709551616"),
       "asr.size_bytes"},
      {"null history count", replaced(valid, "\"context_history_count\": 5", "\"context_history_count\": null"),
       "polish.context_history_count"},
      {"history count with a decimal point", replaced(valid, "\"context_history_count\": 5", "\"context_history_count\": 5.0"),
       "polish.context_history_count"},
      {"null text", replaced(valid, "\"display_name\": \"Gemma 4 E4B (AI Polish)\"", "\"display_name\": null"),
       "polish.display_name"},
      {"number in stop_tokens", replaced(valid, "\"<eos>\"", "7"), "polish.stop_tokens"},
      {"path in model_file",
       replaced(valid, "\"ggml-large-v3-turbo-q5_0.bin\"", "\"../../.bashrc\""), "asr.model_file"},
      {"empty model_id", replaced(valid, "\"gemma-4-e4b\"", "\"\""), "polish.model_id"},
      {"dot-dot model_id", replaced(valid, "\"gemma-4-e4b\"", "\"..\""), "polish.model_id"},
      {"NUL in model_file", replaced(valid, "\"gemma-4-E4B-it-Q4_K_M.gguf\"", R"("a\u0000b")"),
       "polish.model_file"},
      {"missing field", replaced(valid, "\"system_suffix\": \"<end_of_turn>\\n\",", ""),
       "polish.system_suffix: missing"},
      {"record not an object", R"({"asr": [], "polish": {}})", "asr: expected an object"},
      {"root not an object", "[]", "expected an object"},
      {"not JSON", valid + "x", "not valid JSON"},
      {"nested 100,000 levels deep",
       replaced(valid, "\n}", ", \"x\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}"),
       "nested deeper than 64 levels"},
      {"empty file", "", "not valid JSON"},
  };
  // Nothing has been loaded yet, so the directory that would hold the file has to be made first.
  std::filesystem::create_directories(home.data_dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reason is checked on the parser directly, because loading logs only one fixed line and
    // does not pass the reason on.
    auto parsed = config::parse_models_config(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find(c.reason), std::string::npos) << parsed.error().message;

    write_file(file(), c.text);
    // Each load below adds a line, so the log must be emptied for the comparison with exactly one
    // line to hold.
    log.clear();
    EXPECT_EQ(config::load_models_config(), config::default_models_config());
    EXPECT_EQ(log, std::vector<std::string>{std::string(config::kParseFailedLine)});
    // The file is not replaced by the defaults, so a user's edits survive a mistake in them.
    EXPECT_EQ(read_file(file()), c.text);
  }
}

TEST_F(CatalogueTest, AFileThatCannotBeReadGivesTheDefaultsSilently) {
  std::filesystem::create_directories(home.data_dir());
  // 0xC3 opens a two-byte character, but 0x28 is no continuation byte, so the text is not UTF-8.
  // This counts as a file that cannot be read and logs nothing, unlike JSON that does not parse.
  const std::string not_utf8 = "{\"asr\": \"\xC3\x28\"}";
  write_file(file(), not_utf8);
  EXPECT_EQ(config::load_models_config(), config::default_models_config());
  EXPECT_EQ(read_file(file()), not_utf8);

  std::filesystem::remove(file());
  // Opening a directory as a file gives no content, which is a different failure from having no
  // file, so the defaults must not be written over it.
  std::filesystem::create_directory(file());
  EXPECT_EQ(config::load_models_config(), config::default_models_config());
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_TRUE(log.empty());
}

TEST_F(CatalogueTest, AnEditedFileIsReadAsItIsAndNeverRewritten) {
  // The history count is the one field removed here, and its absence is allowed. A null in its
  // place is refused, and so is a missing system_suffix.
  std::string text = replaced(std::string(kDefaultFileText), ",\n    \"context_history_count\": 5", "");
  // Unknown keys are ignored at the root and in both records, whatever the type of their values.
  text = replaced(text, "\"size_bytes\": 574000000", "\"size_bytes\": 12, \"checksum\": [1, null]");
  text = replaced(text, "\"model_id\": \"gemma-4-e4b\"", "\"model_id\": \"my-model\", \"extra\": {}");
  text = replaced(text, "{\n  \"asr\"", "{\"comment\": \"mine\", \"asr\"");
  std::filesystem::create_directories(home.data_dir());
  write_file(file(), text);

  auto expected = config::default_models_config();
  expected.asr.size_bytes = 12;
  expected.polish.model_id = "my-model";
  EXPECT_EQ(config::load_models_config(), expected);
  // The field is absent from the file, so this 5 comes from the default.
  EXPECT_EQ(config::load_models_config().polish.context_history_count, 5);
  EXPECT_EQ(read_file(file()), text);
  EXPECT_TRUE(log.empty());
}

TEST(CatalogueTextTest, WhatIsWrittenReadsBackEqual) {
  auto catalogue = config::default_models_config();
  // The largest value that fits, 18446744073709551615. One more is the size that the cases above
  // refuse as past 64 bits.
  catalogue.asr.size_bytes = std::numeric_limits<uint64_t>::max();
  catalogue.asr.display_name = "Flüstern \"groß\"\t\\ 話";
  catalogue.polish.stop_tokens = {};
  // The count is signed, and its smallest value must survive the trip, so neither writing nor
  // reading narrows it or drops the sign.
  catalogue.polish.context_history_count = std::numeric_limits<int64_t>::min();
  // The length of 10 counts the NUL, which must be escaped in the file and read back as one
  // character.
  catalogue.polish.template_prefix = std::string("nul\0inside", 10);
  auto text = config::models_file_text(catalogue);
  // An empty list stays on one line, while a filled one is written with a line for each entry.
  EXPECT_NE(text.find("\"stop_tokens\": [],"), std::string::npos);
  EXPECT_EQ(config::parse_models_config(text), catalogue);
}

TEST(CatalogueDeathTest, NoHomeDirectoryEndsTheProcess) {
  paths::ScopedHomeOverride no_home(std::nullopt);
  // The call runs in a child process, because it exits instead of returning. The text is matched
  // against what that child writes to standard error.
  EXPECT_EXIT(config::load_models_config(), testing::ExitedWithCode(101),
              "Cannot find home directory");
}

}  // namespace
