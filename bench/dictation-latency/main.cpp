// Cloud dictations of 10 s and 60 s, timed from stop_recording to their
// "asr:result", with the real worker, capture loop, Opus encoder, cloud client
// and archive; the microphone is a scripted audio input and the cloud service
// the fake one, answering at once. The figure is that time less the upload
// itself: the capture noticing the stop and encoding its last frames, what
// the archive's write (beside the upload) takes beyond it, and the result.
// Goals: under 30 ms for 10 s of speech, and the 60 s figure within 1.2 times
// the 10 s one (the 10 s run is the anchor). Also the CPU that encoding costs
// while the user speaks.
// Then 10 s dictations that the service fails (HTTP 500 at every attempt,
// with short pauses between them) with a short body, the anchor, and with a
// body of 100 MiB: goals within 1.2 times the anchor's time from the stop to
// the failure's "asr:result", and the peak memory growing by under 16 MiB over
// these dictations.
#include <fmt/format.h>
#include <time.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/app_shell.h"
#include "core/log.h"
#include "engine/cloud/cloud.h"
#include "engine/opus/opus_encode.h"
#include "engine/session/session_commands.h"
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

constexpr size_t kRate = 16000;
constexpr size_t kSpokenPerPause = kRate;         // the speech arrives at 20 times its pace...
constexpr size_t kTailPerPause = kRate / 20;      // ...then 50 ms of silence per pause, as a microphone gives
constexpr size_t kBufferSamples = kRate / 10;     // what one callback delivers

// A shell that notes when the result arrives.
class TimingShell final : public shell::AppShell {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event != "asr:result") return;
    std::lock_guard lock(mutex_);
    result_time_ = Clock::now();
    result_ = payload.dump();
    changed_.notify_all();
  }
  bool show_and_focus_window(std::string_view) override { return false; }
  void activate_app() override {}

  // Waits for the result; returns when it was sent and what it says.
  std::pair<Clock::time_point, std::string> wait_for_result() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !result_.empty(); });
    return {result_time_, result_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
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

// A latch that one thread opens and another waits for.
class Signal {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Figures {
  std::vector<double> total, ending, upload, archive, beyond_upload;
};

// One dictation of `speech`: stopped once all of it has been heard, at a
// point of the meter's pause that moves with `round`. Its "asr:result" must
// hold `expected`.
bool dictate_once(db::Database& database, const std::vector<float>& speech, int round, Figures& figures,
                  std::string_view expected = "\"audio_file\"") {
  test_support::FakeAudioInput microphone;
  Clock::duration uploading{}, archiving{};
  Clock::time_point capture_end;
  Signal all_heard;
  auto tools = asr::DictationTools::real();
  tools.capture = [&](const asr::StopFlag& stop, events::EventSink& events) {
    size_t at = 0;
    bool heard = false;
    const std::vector<float> silence(kTailPerPause, 0.0f);
    auto recording = asr::capture_until_stopped(stop, events, microphone, [&](std::chrono::milliseconds pause) {
      if (at < speech.size()) {
        for (size_t end = std::min(at + kSpokenPerPause, speech.size()); at < end;) {
          size_t piece = std::min(kBufferSamples, end - at);
          microphone.deliver(std::span(speech).subspan(at, piece));
          at += piece;
        }
      } else {
        microphone.deliver(silence);
        if (!heard) all_heard.open();  // the last speech has been collected and encoded
        heard = true;
      }
      stop->wait_for(pause);
    });
    capture_end = Clock::now();
    return recording;
  };
  auto dictate_real = tools.dictate;
  tools.dictate = [&](std::span<const uint8_t> file, const cloud::DictateOptions& options) {
    return timed(uploading, [&] { return dictate_real(file, options); });
  };
  auto archive_real = tools.archive;
  tools.archive = [&](std::span<const uint8_t> file) {
    return timed(archiving, [&] { return archive_real(file); });
  };

  TimingShell shell;
  asr::RecordingState state;
  test_support::JoinedThreads threads;
  if (auto started = asr::start_recording(shell, state, database, tools, threads.spawner()); !started) {
    fmt::print(stderr, "start_recording failed: {}\n", started.error().message);
    return false;
  }
  all_heard.wait();
  // Stops land at different points of the meter's 50 ms pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(7 * round % 50));
  auto stopped = Clock::now();
  if (!asr::stop_recording(state)) return false;
  auto [result_time, result] = shell.wait_for_result();
  threads.join();
  if (result.find(expected) == std::string::npos) {
    fmt::print(stderr, "unexpected result: {}\n", result);
    return false;
  }
  figures.total.push_back(ms(result_time - stopped));
  figures.ending.push_back(ms(capture_end - stopped));
  figures.upload.push_back(ms(uploading));
  figures.archive.push_back(ms(archiving));
  figures.beyond_upload.push_back(ms(result_time - stopped - uploading));
  return true;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What the capture loop spends encoding while the user speaks: the file fed
// 50 ms at a time, as the meter collects it. Milliseconds of CPU per second of audio.
double encoder_cpu_per_second(const std::vector<float>& speech) {
  std::vector<double> per_second;
  for (int round = 0; round < 5; ++round) {
    opus_encode::StreamEncoder file(opus_encode::kBitrate);
    const double start = thread_cpu_seconds();
    for (size_t at = 0; at < speech.size(); at += kTailPerPause) {
      (void)file.add(std::span(speech).subspan(at, std::min(kTailPerPause, speech.size() - at)));
    }
    if (!file.finish()) return -1;
    per_second.push_back((thread_cpu_seconds() - start) * 1000.0 / (static_cast<double>(speech.size()) / kRate));
  }
  return median(per_second);
}

// The process's peak resident memory in bytes, and its reset to what is resident now.
size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
  logging::ScopedSink quiet([](std::string_view) {});  // the worker's log lines, once per round
  test_support::TempHome home;
  test_support::ScopedFakeStore store;
  store.store.token = "bench-token";
  auto database = std::move(*db::open_database(home.data_dir()));
  test_support::FakeCloud cloud;
  if (!settings::set_setting(*database, "api_base_url", cloud.base_url())) return 1;

  auto speech = test_support::speech_samples_for(
      60.0, "The quick brown fox jumps over the lazy dog, and then it dictates a letter.");
  speech.resize(60 * kRate);
  const std::vector<float> short_speech(speech.begin(), speech.begin() + 10 * kRate);

  constexpr int kRounds = 11;
  constexpr int kFailingRounds = 5;
  Figures short_run, long_run;
  for (int round = 0; round < kRounds; ++round) {
    // Side by side, so that both see the same machine.
    if (!dictate_once(*database, short_speech, round, short_run)) return 1;
    if (!dictate_once(*database, speech, round, long_run)) return 1;
  }
  const double encoder_ms = encoder_cpu_per_second(speech);

  Figures short_failure, huge_failure;
  size_t peak_growth = 0;
  {
    cloud::ScopedTiming short_pauses{{.retry_pause = std::chrono::milliseconds(50)}};
    const test_support::CloudReply short_error{.status = 500, .body = "Service down", .content_type = "text/plain"};
    auto huge_error = short_error;
    huge_error.length = 100 * 1024 * 1024;
    const std::string_view failed = R"("error_kind":"asr_failed")";
    reset_peak_memory();
    const size_t peak_before = peak_memory();
    for (int round = 0; round < kFailingRounds; ++round) {
      cloud.set_default(test_support::FakeCloud::kDictate, short_error);
      if (!dictate_once(*database, short_speech, round, short_failure, failed)) return 1;
      cloud.set_default(test_support::FakeCloud::kDictate, huge_error);
      if (!dictate_once(*database, short_speech, round, huge_failure, failed)) return 1;
    }
    peak_growth = peak_memory() - peak_before;
  }

  auto row = [](std::string_view what, const std::vector<double>& ten, const std::vector<double>& sixty) {
    fmt::print("  {:<44} {:7.1f} ms {:7.1f} ms\n", what, median(ten), median(sixty));
  };
  fmt::print("Cloud dictation, the fake service answering at once; medians of {} runs\n", kRounds);
  fmt::print("  {:<44} {:>10} {:>10}\n", "", "10 s", "60 s");
  row("stop_recording to asr:result", short_run.total, long_run.total);
  row("  capture: noticing the stop, last frames", short_run.ending, long_run.ending);
  row("  upload (dictate_opus, loopback)", short_run.upload, long_run.upload);
  row("  archive (written beside the upload)", short_run.archive, long_run.archive);
  row("beyond the upload", short_run.beyond_upload, long_run.beyond_upload);
  fmt::print("Encoding while recording: {:.2f} ms of CPU per second of audio ({:.2f} % of a core)\n", encoder_ms,
             encoder_ms / 10.0);
  fmt::print("The service failing all 3 attempts; medians of {} runs of 10 s\n", kFailingRounds);
  fmt::print("  {:<44} {:>10} {:>10}\n", "", "short body", "100 MiB");
  row("stop_recording to asr:result", short_failure.total, huge_failure.total);
  fmt::print("  {:<44} {:7.1f} MiB\n", "peak memory's growth over these", static_cast<double>(peak_growth) / (1 << 20));
  const double ten = median(short_run.beyond_upload);
  const double sixty = median(long_run.beyond_upload);
  const double failing = median(huge_failure.total) / median(short_failure.total);
  fmt::print("dictation-latency: {:.1f} ms beyond the upload for 10 s (goal under 30 ms); "
             "60 s at {:.2f} times that (goal at most 1.2); a failure with 100 MiB bodies at {:.2f} times "
             "one with short bodies (goal at most 1.2), peak memory up {:.1f} MiB (goal under 16)\n",
             ten, sixty / ten, failing, static_cast<double>(peak_growth) / (1 << 20));
  return 0;
}
