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
namespace {

constexpr uint32_t kTargetRate = 16000;

struct LockedSamples {
  std::mutex mutex;
  std::vector<float> samples;
};

// What the input callback owns; it lives in the stream's callback and goes
// with it when the stream is released.
struct CallbackRecord {
  CallbackRecord(StopFlag stop_flag, const audio_input::StreamConfig& config)
      : stop(std::move(stop_flag)), sample_rate(config.sample_rate), channels(config.channels) {
    level_buffer->samples.reserve(sample_rate);                 // a second at the device's rate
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
    {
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
  std::shared_ptr<LockedSamples> level_buffer = std::make_shared<LockedSamples>();
  std::shared_ptr<LockedSamples> sample_buffer = std::make_shared<LockedSamples>();
  uint32_t sample_rate;
  uint16_t channels;
  std::vector<float> mono;
  std::vector<float> resampled;
};

// Stream errors arrive on the audio thread, which must not log; the meter
// loop writes them out.
using PendingError = std::shared_ptr<std::atomic<const char*>>;

void log_stream_error(const PendingError& pending) {
  if (const char* description = pending->exchange(nullptr)) {
    logging::line(std::string("Audio stream error: ") + description);
  }
}

// The level of what arrived since the last one; empties the level buffer.
float take_level(LockedSamples& buffer) {
  std::lock_guard lock(buffer.mutex);
  if (buffer.samples.empty()) return 0.0f;
  float value = audio::level(buffer.samples);
  buffer.samples.clear();
  return value;
}

}  // namespace

std::vector<float> capture_until_stopped(const StopFlag& stop, events::EventSink& events) {
  return capture_until_stopped(stop, events, audio_input::current(),
                               [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

std::vector<float> capture_until_stopped(const StopFlag& stop, events::EventSink& events,
                                         audio_input::AudioInput& input, const Pause& pause) {
  auto device = input.default_input_device();
  if (!device) {
    logging::line("No input device available");
    return {};
  }
  auto config = device->default_config();
  if (!config) {
    logging::line("Failed to get input config: " + config.error().message);
    return {};
  }

  auto record = std::make_shared<CallbackRecord>(stop, *config);
  auto level_buffer = record->level_buffer;
  auto sample_buffer = record->sample_buffer;
  auto pending_error = std::make_shared<std::atomic<const char*>>(nullptr);
  auto stream = device->build_stream(
      *config, [record](std::span<const float> interleaved) { record->on_buffer(interleaved); },
      [pending_error](const char* description) { pending_error->store(description); });
  record.reset();  // the stream's callback holds it now
  if (!stream) {
    logging::line("Failed to build input stream: " + stream.error().message);
    return {};
  }
  if (auto started = (*stream)->start(); !started) {
    logging::line("Failed to play stream: " + started.error().message);
    stream->reset();
    return {};
  }

  // Levels come one interval apart plus the time to compute and send them;
  // a stop during a pause still gets one more level.
  while (!stop->load()) {
    pause(kLevelInterval);
    float level = take_level(*level_buffer);
    log_stream_error(pending_error);
    events.emit("audio:level", json_text::f32_number(level));
  }

  // No callback runs once the stream is released, so nothing joins the
  // samples after they are taken.
  stream->reset();
  log_stream_error(pending_error);
  std::lock_guard lock(sample_buffer->mutex);
  return std::exchange(sample_buffer->samples, {});
}

}  // namespace asr
