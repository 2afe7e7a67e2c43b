// Loading a Whisper model into the slot and transcribing with it, on model
// files generated with random weights (their transcripts mean nothing).
#include "engine/speech/asr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/log.h"
#include "core/unicode_text.h"
#include "store/config.h"
#include "support/models_catalogue.h"
#include "support/poison.h"
#include "support/speech.h"
#include "support/temp_home.h"
#include "support/whisper_model_generator.h"

namespace {

class AsrTest : public testing::Test {
 protected:
  // Where the catalogue says the speech model lives.
  std::filesystem::path model_file() const {
    auto asr = config::load_models_config().asr;
    return home.data_dir() / "models" / asr.model_id / asr.model_file;
  }

  asr::WhisperContext slot_content() { return **slot.lock(); }

  test_support::TempHome home;
  asr::WhisperSlot slot;
  // What this code logs, and apart from it what whisper.cpp writes through the log.
  std::vector<std::string> log;
  std::vector<std::string> library_log;
  logging::ScopedSink log_sink{[this](std::string_view line) {
    (line.starts_with("[models] ") ? library_log : log).emplace_back(line);
  }};
};

TEST_F(AsrTest, ALoadPutsTheModelInTheSlotAndTheNextReplacesIt) {
  test_support::write_whisper_model(model_file());
  ASSERT_TRUE(asr::load_asr_model(slot, "large-v3-turbo"));
  asr::WhisperContext first = slot_content();
  ASSERT_TRUE(first);

  ASSERT_TRUE(asr::load_asr_model(slot, "anything"));  // the type does not choose the file
  asr::WhisperContext second = slot_content();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  // A dictation that took the first model still has it.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_TRUE(unicode::is_valid_utf8(asr::transcribe(first, test_support::tone_samples(440, 1.0), "en")));
  EXPECT_TRUE(log.empty());  // loading logs nothing of its own
  // Of whisper.cpp's lines, the one naming the file, once for each load (and
  // none for the transcription).
  const std::string loading = "[models] whisper_init_from_file_with_params_no_state: loading model from '" +
                              model_file().string() + "'";
  EXPECT_EQ(library_log, (std::vector<std::string>{loading, loading}));
}

// A model id and a file name from models.json are outside text: the line
// whisper.cpp writes of the load names the file as an excerpt, on one line.
TEST_F(AsrTest, TheLibrarysLineOfALoadNamesTheFileAsAnExcerpt) {
  auto catalogue = config::default_models_config();
  catalogue.asr.model_id = "whisper\n[asr] forged \x1b[31m\u202Eok";
  catalogue.asr.model_file = "small\n.bin";
  test_support::write_models_json(home.data_dir(), catalogue);
  const auto file = home.data_dir() / "models" / catalogue.asr.model_id / catalogue.asr.model_file;
  test_support::write_whisper_model(file);
  ASSERT_TRUE(asr::load_asr_model(slot, "small"));
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(library_log.size(), 1u) << testing::PrintToString(library_log);
  EXPECT_EQ(library_log[0],
            "[models] " + unicode::excerpt("whisper_init_from_file_with_params_no_state: loading model from '" +
                                           file.string() + "'"));
  EXPECT_NE(library_log[0].find("whisper\\u{000A}[asr] forged \\u{001B}[31m\\u{202E}ok"), std::string::npos)
      << library_log[0];
}

TEST_F(AsrTest, TheCatalogueNamesTheFile) {
  auto catalogue = config::default_models_config();
  catalogue.asr.model_id = "whisper-small-test";
  catalogue.asr.model_file = "small.bin";
  test_support::write_models_json(home.data_dir(), catalogue);
  test_support::write_whisper_model(home.data_dir() / "models" / "whisper-small-test" / "small.bin");
  EXPECT_TRUE(asr::load_asr_model(slot, "small"));
  EXPECT_TRUE(slot_content());
}

TEST_F(AsrTest, AMissingModelIsNotDownloadedWhateverTheTypeSays) {
  for (std::string type : {"large-v3-turbo", "", "tiny ünïcode"}) {
    auto loaded = asr::load_asr_model(slot, type);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Model not downloaded: " + type);
  }
  EXPECT_FALSE(slot_content());
}

TEST_F(AsrTest, AFileThatIsNoModelFailsAndKeepsThePreviousModel) {
  test_support::write_whisper_model(model_file());
  ASSERT_TRUE(asr::load_asr_model(slot, "large-v3-turbo"));
  asr::WhisperContext previous = slot_content();

  std::mt19937 random(7);
  std::ofstream out(model_file(), std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(random()));
  out.close();

  auto loaded = asr::load_asr_model(slot, "large-v3-turbo");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message,
            "Failed to load Whisper model: Failed to create a new whisper context.");
  EXPECT_EQ(slot_content(), previous);
}

TEST_F(AsrTest, APoisonedSlotRefusesTheNewModel) {
  test_support::write_whisper_model(model_file());
  test_support::poison(slot);
  auto loaded = asr::load_asr_model(slot, "large-v3-turbo");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "poisoned lock: another task failed inside");
  EXPECT_FALSE(*slot.lock_ignoring_poison());
}

TEST_F(AsrTest, TranscribingGivesATrimmedTextAndLogsNothing) {
  test_support::write_whisper_model(model_file());
  ASSERT_TRUE(asr::load_asr_model(slot, "large-v3-turbo"));
  auto speech = test_support::speech_samples("Hello world, this is a dictation.");
  for (std::optional<std::string> language : {std::optional<std::string>(), std::optional<std::string>("de")}) {
    std::string text = asr::transcribe(slot_content(), speech, language);
    EXPECT_TRUE(unicode::is_valid_utf8(text));
    EXPECT_EQ(unicode::trim(text), text);
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(AsrTest, NothingToTranscribeGivesTheEmptyTextWithALogLine) {
  test_support::write_whisper_model(model_file());
  ASSERT_TRUE(asr::load_asr_model(slot, "large-v3-turbo"));
  EXPECT_EQ(asr::transcribe(slot_content(), {}, std::nullopt), "");
  EXPECT_EQ(log, std::vector<std::string>{"Whisper transcription failed: the sample buffer is empty"});
  log.clear();
  EXPECT_EQ(asr::transcribe(nullptr, test_support::tone_samples(440, 1.0), std::nullopt), "");
  EXPECT_EQ(log, std::vector<std::string>{"Failed to create whisper state: no model is loaded"});
}

TEST_F(AsrTest, TheFailureIsReturnedWithTheTextItLogs) {
  test_support::write_whisper_model(model_file());
  ASSERT_TRUE(asr::load_asr_model(slot, "large-v3-turbo"));
  auto failed = asr::try_transcribe(slot_content(), {}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(log, std::vector<std::string>{failed.error().message});
  log.clear();
  auto transcript = asr::try_transcribe(slot_content(), test_support::tone_samples(440, 1.0), std::nullopt);
  EXPECT_TRUE(transcript);  // whatever the random model hears, even nothing, is no failure
  EXPECT_TRUE(log.empty());
}

// Each transcription has its own decoding state on the shared model, and a
// reload swaps the slot without disturbing them (checked by the sanitizers).
TEST_F(AsrTest, TranscriptionsOverlapEachOtherAndAReload) {
  test_support::write_whisper_model(model_file());
  ASSERT_TRUE(asr::load_asr_model(slot, "large-v3-turbo"));
  auto speech = test_support::speech_samples("Two dictations at once.");
  std::string texts[2];
  std::thread dictations[2];
  for (int i = 0; i < 2; ++i) {
    dictations[i] = std::thread([&, i, context = slot_content()] {
      texts[i] = asr::transcribe(context, speech, std::nullopt);
    });
  }
  ASSERT_TRUE(asr::load_asr_model(slot, "large-v3-turbo"));
  for (auto& dictation : dictations) dictation.join();
  EXPECT_EQ(texts[0], texts[1]);  // same model, same samples, greedy decoding
  EXPECT_TRUE(log.empty());
}

}  // namespace
