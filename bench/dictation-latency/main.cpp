// A 10 s cloud dictation, timed from stop_recording to its "asr:result", with
// the real worker, capture loop, Opus encoder, cloud client and archive; the
// microphone is a scripted audio input and the cloud service the fake one,
// answering at once. The figure is that time less the upload itself: the
// capture noticing the stop, the encoding for the upload, the archive (which
// encodes again) and the result. Goal: under 50 ms.
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app_shell.h"
#include "core/log.h"
#include "engine/session_commands.h"
#include "store/settings.h"
#include "support/bench_timing.h"
#include "support/fake_audio_input.h"
#include "support/fake_cloud.h"
#include "support/fake_credential_store.h"
#include "support/joined_threads.h"
#include "support/speech.h"
#include "support/temp_home.h"

using test_support::Clock;
using test_support::median;

namespace {

// A shell that notes when the result arrives.
class TimingShell final : public shell::AppShell {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "audio:level") ++levels_;
    if (event == "asr:result") {
      result_time_ = Clock::now();
      result_ = payload.dump();
    }
    changed_.notify_all();
  }
  bool show_and_focus_window(std::string_view) override { return false; }
  void activate_app() override {}

  void wait_for_level() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return levels_ > 0; });
  }
  // Waits for the result; returns when it was sent and what it says.
  std::pair<Clock::time_point, std::string> wait_for_result() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !result_.empty(); });
    return {result_time_, result_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int levels_ = 0;
  Clock::time_point result_time_;
  std::string result_;
};

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Runs `call` and adds its time to `spent`.
template <class Call>
auto timed(Clock::duration& spent, Call&& call) {
  auto start = Clock::now();
  auto result = call();
  spent += Clock::now() - start;
  return result;
}

}  // namespace

int main() {
  logging::ScopedSink quiet([](std::string_view) {});  // the worker's log lines, once per round
  test_support::TempHome home;
  test_support::ScopedFakeStore store;
  store.store.token = "bench-token";
  auto database = std::move(*db::open_database(home.data_dir()));
  test_support::FakeCloud cloud;
  if (!settings::set_setting(*database, "api_base_url", cloud.base_url())) return 1;
  test_support::FakeAudioInput microphone;

  auto speech = test_support::speech_samples_for(
      10.0, "The quick brown fox jumps over the lazy dog, and then it dictates a letter.");
  speech.resize(10 * 16000);

  constexpr int kRounds = 15;
  std::vector<double> total, noticing, encode, upload, archive, ours;
  for (int round = 0; round < kRounds; ++round) {
    Clock::duration encoding{}, uploading{}, archiving{};
    Clock::time_point capture_end;
    auto tools = asr::DictationTools::real();
    // The real capture loop on the scripted microphone, which hears the whole
    // speech before the first level.
    tools.capture = [&](const asr::StopFlag& stop, events::EventSink& events) {
      bool spoken = false;
      auto samples = asr::capture_until_stopped(stop, events, microphone, [&](std::chrono::milliseconds pause) {
        if (!spoken) {
          for (size_t at = 0; at < speech.size(); at += 1600) {
            microphone.deliver(std::span(speech).subspan(at, std::min<size_t>(1600, speech.size() - at)));
          }
          spoken = true;
        }
        std::this_thread::sleep_for(pause);
      });
      capture_end = Clock::now();
      return samples;
    };
    auto encode_real = tools.encode;
    tools.encode = [&](std::span<const int16_t> pcm, int32_t bitrate) {
      return timed(encoding, [&] { return encode_real(pcm, bitrate); });
    };
    auto dictate_real = tools.dictate;
    tools.dictate = [&](std::vector<uint8_t> file, const cloud::DictateOptions& options) {
      return timed(uploading, [&] { return dictate_real(std::move(file), options); });
    };
    auto save_real = tools.save_samples;
    tools.save_samples = [&](std::span<const float> samples) {
      return timed(archiving, [&] { return save_real(samples); });
    };

    TimingShell shell;
    asr::RecordingState state;
    test_support::JoinedThreads threads;
    if (auto started = asr::start_recording(shell, state, *database, tools, threads.spawner()); !started) {
      fmt::print(stderr, "start_recording failed: {}\n", started.error().message);
      return 1;
    }
    shell.wait_for_level();
    // Stops land at different points of the meter's 50 ms pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * round % 50));
    auto stopped = Clock::now();
    if (!asr::stop_recording(state)) return 1;
    auto [result_time, result] = shell.wait_for_result();
    threads.join();
    if (result.find("\"audio_file\"") == std::string::npos) {
      fmt::print(stderr, "unexpected result: {}\n", result);
      return 1;
    }
    total.push_back(ms(result_time - stopped));
    noticing.push_back(ms(capture_end - stopped));
    encode.push_back(ms(encoding));
    upload.push_back(ms(uploading));
    archive.push_back(ms(archiving));
    ours.push_back(ms(result_time - stopped - uploading));
  }

  fmt::print("10 s of speech in cloud mode, the fake service answering at once; medians of {} runs\n", kRounds);
  fmt::print("  stop_recording to asr:result:          {:6.1f} ms\n", median(total));
  fmt::print("    the capture noticing the stop:       {:6.1f} ms\n", median(noticing));
  fmt::print("    encoding for the upload:             {:6.1f} ms\n", median(encode));
  fmt::print("    upload (dictate_opus, loopback):     {:6.1f} ms\n", median(upload));
  fmt::print("    archive (encode and write):          {:6.1f} ms\n", median(archive));
  fmt::print("dictation-latency: {:.1f} ms beyond the upload (goal under 50 ms)\n", median(ours));
  return 0;
}
