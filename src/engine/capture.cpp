#include "engine/capture.h"

#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "core/json_text.h"
#include "core/log.h"
#include "engine/audio.h"

namespace asr {

struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

namespace {

constexpr uint32_t kTargetRate = 16000;

// What the input callback owns; it lives in the stream's callback and goes
// with it when the stream is released.
struct CallbackRecord {
  CallbackRecord(StopFlag stop_flag, const audio_input::StreamConfig& config, bool metered)
      : stop(std::move(stop_flag)), sample_rate(config.sample_rate), channels(config.channels) {
    if (metered) {
      level_buffer = std::make_shared<SampleBuffer>();
      level_buffer->samples.reserve(sample_rate);  // a second at the device's rate
    }
    sample_buffer->samples.reserve(30 * size_t{kTargetRate});  // half a minute of dictation
    mono.reserve(4096);
    resampled.reserve(4096);
  }

  // On the audio thread: no lock is held during a conversion and never both
  // locks at once. The scratch arrays keep their storage between buffers.
  void on_buffer(std::span<const float> interleaved) {
    if (stop->load()) return;
    mono.clear();
    audio::append_mono(interleaved, channels, mono);
    if (level_buffer) {
      std::lock_guard lock(level_buffer->mutex);
      level_buffer->samples.insert(level_buffer->samples.end(), mono.begin(), mono.end());
    }
    std::span<const float> at_target_rate = mono;
    if (sample_rate != kTargetRate) {
      resampled.clear();
      audio::append_resampled(mono, sample_rate, kTargetRate, resampled);
      at_target_rate = resampled;
    }
    std::lock_guard lock(sample_buffer->mutex);
    sample_buffer->samples.insert(sample_buffer->samples.end(), at_target_rate.begin(),
                                  at_target_rate.end());
  }

  StopFlag stop;
  std::shared_ptr<SampleBuffer> level_buffer;
  std::shared_ptr<SampleBuffer> sample_buffer = std::make_shared<SampleBuffer>();
  uint32_t sample_rate;
  uint16_t channels;
  std::vector<float> mono;
  std::vector<float> resampled;
};

}  // namespace

errors::Result<Microphone> Microphone::open(const StopFlag& stop, audio_input::AudioInput& input,
                                            bool metered) {
  auto device = input.default_input_device();
  if (!device) return errors::fail("No input device available");
  auto config = device->default_config();
  if (!config) return errors::fail("Failed to get input config: " + config.error().message);

  auto record = std::make_shared<CallbackRecord>(stop, *config, metered);
  Microphone microphone;
  microphone.level_buffer_ = record->level_buffer;
  microphone.sample_buffer_ = record->sample_buffer;
  microphone.pending_error_ = std::make_shared<std::atomic<const char*>>(nullptr);
  auto stream = device->build_stream(
      *config, [record](std::span<const float> interleaved) { record->on_buffer(interleaved); },
      [pending = microphone.pending_error_](const char* description) { pending->store(description); });
  record.reset();  // the stream's callback holds it now
  if (!stream) return errors::fail("Failed to build input stream: " + stream.error().message);
  if (auto started = (*stream)->start(); !started) {
    return errors::fail("Failed to play stream: " + started.error().message);  // released on the way out
  }
  microphone.stream_ = std::move(*stream);
  return microphone;
}

float Microphone::take_level() {
  std::lock_guard lock(level_buffer_->mutex);
  if (level_buffer_->samples.empty()) return 0.0f;
  float value = audio::level(level_buffer_->samples);
  level_buffer_->samples.clear();
  return value;
}

std::vector<float> Microphone::copy_recording() const {
  std::lock_guard lock(sample_buffer_->mutex);
  return sample_buffer_->samples;
}

void Microphone::log_stream_error() {
  if (const char* description = pending_error_->exchange(nullptr)) {
    logging::line(std::string("Audio stream error: ") + description);
  }
}

std::vector<float> Microphone::finish() {
  // No callback runs once the stream is released, so nothing joins the
  // samples after they are taken.
  stream_.reset();
  log_stream_error();
  std::lock_guard lock(sample_buffer_->mutex);
  return std::exchange(sample_buffer_->samples, {});
}

errors::Result<std::vector<float>> capture_until_stopped(const StopFlag& stop, events::EventSink& events) {
  return capture_until_stopped(
      stop, events, audio_input::current(),
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

errors::Result<std::vector<float>> capture_until_stopped(const StopFlag& stop, events::EventSink& events,
                                                         audio_input::AudioInput& input, const Pause& pause) {
  auto microphone = Microphone::open(stop, input, true);
  if (!microphone) {
    logging::line(microphone.error().message);
    return errors::fail("The microphone could not be opened: " + microphone.error().message);
  }
  // Levels come one interval apart plus the time to compute and send them;
  // a stop during a pause still gets one more level.
  while (!stop->load()) {
    pause(kLevelInterval);
    float level = microphone->take_level();
    microphone->log_stream_error();
    events.emit("audio:level", json_text::f32_number(level));
  }
  return microphone->finish();
}

}  // namespace asr
