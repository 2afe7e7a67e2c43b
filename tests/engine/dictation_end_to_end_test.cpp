// One dictation with the real parts: the microphone through PortAudio from
// the private sound server (fed with espeak-ng speech), the Opus encoder, the
// archive, the cloud client against the fake service, and Whisper with a
// generated model; only the desktop shell is a recording fake.
#include <gtest/gtest.h>

#include <thread>

#include "engine/session/session_commands.h"
#include "signed_in_cloud.h"
#include "store/config.h"
#include "support/files.h"
#include "support/joined_threads.h"
#include "support/ogg_opus_reader.h"
#include "support/recording_app_shell.h"
#include "support/sound_server.h"
#include "support/speech.h"
#include "support/whisper_model_generator.h"

namespace {

using namespace std::chrono_literals;

class DictationEndToEndTest : public SignedInCloudTest {
 protected:
  // Records `speech` from the default microphone and returns the one
  // "asr:result" of the dictation, parsed.
  nlohmann::json dictate(const std::vector<float>& speech) {
    const char* sink = test_support::test_sink();
    test_support::SinkTurn turn;
    EXPECT_TRUE(asr::start_recording(shell, state, *database, asr::DictationTools::real(), threads.spawner()));
    EXPECT_TRUE(test_support::ping_until_heard(sink, shell.events)) << "the microphone never heard the sound server";
    test_support::play_into(sink, speech);
    std::this_thread::sleep_for(300ms);  // the tail of the sound on its way through the server
    asr::set_dictate_options(state, "faithful", "English");  // as the page does right before the stop
    EXPECT_TRUE(asr::stop_recording(state));
    threads.join();
    EXPECT_TRUE(shell.events.payloads("asr:error").empty());
    auto results = shell.events.payloads("asr:result");
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? nlohmann::json() : nlohmann::json::parse(results.back());
  }

  std::vector<uint8_t> archived(const nlohmann::json& result) {
    auto text = test_support::read_file(home.data_dir() / "audio" / result["audio_file"].get<std::string>());
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  static size_t decoded_samples(std::span<const uint8_t> file) {
    auto packets = test_support::ogg_packets(test_support::read_ogg_pages(file));
    std::vector<std::vector<uint8_t>> audio(packets.begin() + 2, packets.end());  // after the two headers
    return test_support::decode_opus(audio).size();
  }

  test_support::RecordingAppShell shell;
  asr::RecordingState state;
  test_support::JoinedThreads threads;  // last: the worker ends before the rest goes
  const std::vector<float> speech = test_support::speech_samples("Please send the report to the whole team today.");
};

TEST_F(DictationEndToEndTest, CloudModeUploadsTheRecordingAndArchivesIt) {
  if (!test_support::test_sink()) GTEST_SKIP() << "no private sound server: run the tests through scripts/test";
  auto result = dictate(speech);

  EXPECT_EQ(result["text"], "Hello world.");  // the fake service's answer
  EXPECT_EQ(result["raw_text"], "hello world");
  EXPECT_EQ(result["needs_polish"], false);
  EXPECT_EQ(result["is_final"], true);
  EXPECT_FALSE(result.contains("error_kind"));
  const double seconds = result["audio_duration_secs"];
  EXPECT_GT(seconds, static_cast<double>(speech.size()) / 16000.0);

  auto requests = cloud.requests_to("/api/v1/dictate");
  ASSERT_EQ(requests.size(), 1u);
  const auto& form = requests[0].files;
  EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer tok-123");
  EXPECT_EQ(form.find("polish_preset")->second.content, "faithful");
  EXPECT_EQ(form.find("translate_to")->second.content, "English");
  EXPECT_EQ(form.find("auto_polish")->second.content, "true");
  EXPECT_FALSE(form.contains("input_language"));  // the language setting is "auto"
  const auto& audio = form.find("audio")->second;
  EXPECT_EQ(audio.filename, "audio.ogg");
  EXPECT_EQ(audio.content_type, "audio/ogg");

  // The archive writes the very file that was uploaded, and it decodes to the
  // whole recording (its last 20 ms frame padded).
  ASSERT_TRUE(result.contains("audio_file"));
  auto file = archived(result);
  EXPECT_EQ(std::string(file.begin(), file.end()), audio.content);
  const size_t recorded = static_cast<size_t>(std::lround(seconds * 16000.0));
  EXPECT_GE(decoded_samples(file), recorded);
  EXPECT_LT(decoded_samples(file), recorded + 320);
  EXPECT_TRUE(cloud.requests_to("/api/v1/polish").empty());
}

TEST_F(DictationEndToEndTest, LocalModeTranscribesWithTheLoadedModel) {
  if (!test_support::test_sink()) GTEST_SKIP() << "no private sound server: run the tests through scripts/test";
  set("asr_source", "local");
  auto catalogue = config::load_models_config().asr;
  test_support::write_whisper_model(home.data_dir() / "models" / catalogue.model_id / catalogue.model_file);
  ASSERT_TRUE(asr::load_asr_model(state.whisper_ctx, "large-v3-turbo"));
  auto result = dictate(speech);

  EXPECT_TRUE(cloud.requests_to("/api/v1/dictate").empty());
  EXPECT_EQ(result["is_final"], true);
  EXPECT_FALSE(result.contains("error_kind"));
  EXPECT_GT(result["audio_duration_secs"].get<double>(), static_cast<double>(speech.size()) / 16000.0);
  // What a model with random weights hears is anyone's guess; the road it
  // takes follows from it.
  auto polish_requests = cloud.requests_to("/api/v1/polish");
  const std::string transcript = result["raw_text"];
  if (transcript.empty()) {
    EXPECT_EQ(result["needs_polish"], true);
    EXPECT_FALSE(result.contains("audio_file"));
    EXPECT_TRUE(polish_requests.empty());
  } else {
    EXPECT_EQ(result["needs_polish"], false);
    EXPECT_EQ(result["text"], transcript);  // the fake service polishes by echoing
    ASSERT_EQ(polish_requests.size(), 1u);
    auto body = nlohmann::json::parse(polish_requests[0].body);
    EXPECT_EQ(body["text"], transcript);
    EXPECT_EQ(body["polish_preset"], "faithful");
    EXPECT_EQ(body["translate_to"], "English");
    ASSERT_TRUE(result.contains("audio_file"));
    EXPECT_GT(decoded_samples(archived(result)), 16000u);
  }
}

}  // namespace
