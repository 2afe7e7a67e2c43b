#include "engine/audio/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "core/json_text.h"
#include "core/log.h"
#include "engine/audio/audio.h"
#include "engine/opus/opus_encode.h"

namespace asr {

// What the audio thread hands to the recording's thread. The audio thread
// appends to `fresh`; the recording's thread swaps it for an emptied buffer
// of the same capacity, so the audio thread never grows a buffer as long as
// the recording's thread collects before `fresh` fills up.
struct Handoff {
  std::mutex mutex;
  std::vector<float> fresh;  // 16 kHz samples not collected yet
  audio::RunningRms level;   // of the mono samples at the device's rate
};

namespace {

constexpr uint32_t kTargetRate = 16000;
// What each side of the handoff holds without growing: the dictation collects
// every 50 ms, the streaming session also while it transcribes.
constexpr size_t kDictationHandoff = 2 * size_t{kTargetRate};
constexpr size_t kStreamingHandoff = 30 * size_t{kTargetRate};
// Frames per callback when the service chooses them (about a third of a
// second at 48 kHz); larger buffers are rare and only cost an allocation.
constexpr size_t kUnspecifiedFrames = 16384;
// The room the recording keeps ahead of its samples while it runs: it grows
// while the user speaks, never at the stop.
constexpr size_t kRecordingHeadroom = 10 * size_t{kTargetRate};

// What the input callback owns; it lives in the stream's callback and goes
// with it when the stream is released.
struct CallbackRecord {
  CallbackRecord(StopFlag stop_flag, const audio_input::StreamConfig& config, bool metered_,
                 std::shared_ptr<Handoff> handoff_)
      : stop(std::move(stop_flag)),
        handoff(std::move(handoff_)),
        sample_rate(config.sample_rate),
        channels(config.channels),
        metered(metered_) {
    const size_t frames = config.frames_per_buffer ? config.frames_per_buffer : kUnspecifiedFrames;
    if (channels != 1) mono.reserve(frames);
    if (sample_rate != kTargetRate && sample_rate > 0) {
      resampled.reserve(frames * kTargetRate / sample_rate + 1);
    }
  }

  // On the audio thread: the conversions run outside the lock into scratch
  // arrays that keep their storage, and the lock is held for one copy.
  void on_buffer(std::span<const float> interleaved) {
    if (stop->is_set()) return;
    std::span<const float> at_device_rate = interleaved;
    if (channels != 1) {
      mono.clear();
      audio::append_mono(interleaved, channels, mono);
      at_device_rate = mono;
    }
    std::span<const float> at_target_rate = at_device_rate;
    if (sample_rate != kTargetRate) {
      resampled.clear();
      audio::append_resampled(at_device_rate, sample_rate, kTargetRate, resampled);
      at_target_rate = resampled;
    }
    std::lock_guard lock(handoff->mutex);
    if (metered) handoff->level.add(at_device_rate);
    handoff->fresh.insert(handoff->fresh.end(), at_target_rate.begin(), at_target_rate.end());
  }

  StopFlag stop;
  std::shared_ptr<Handoff> handoff;
  uint32_t sample_rate;
  uint16_t channels;
  bool metered;
  std::vector<float> mono;
  std::vector<float> resampled;
};

}  // namespace

errors::Result<Microphone> Microphone::open(const StopFlag& stop, audio_input::AudioInput& input, Use use,
                                            audio_input::CallThread& calls) {
  // One call on the call thread from the choice of the device to the started
  // stream: a look at the devices (a listing's) that came in between would
  // make the device chosen another one, or none.
  return calls.run<Microphone>([stop, &input, use, &calls] {
    auto microphone = open_default_device(stop, input, use, calls);
    if (microphone) return microphone;
    // The system's devices may have changed since the audio input last looked:
    // a sound server that started after the program, a microphone plugged in.
    input.refresh_devices();
    return open_default_device(stop, input, use, calls);
  });
}

Microphone::~Microphone() {
  if (stream_) (void)release_stream({});
}

errors::Result<void> Microphone::release_stream(std::function<void()> if_late) {
  return calls_->release([stream = std::shared_ptr(std::move(stream_))]() mutable { stream.reset(); },
                         std::move(if_late));
}

errors::Result<Microphone> Microphone::open_default_device(const StopFlag& stop, audio_input::AudioInput& input,
                                                           Use use, audio_input::CallThread& calls) {
  auto device = input.default_input_device();
  if (!device) return errors::fail("No input device available");
  auto config = device->default_config();
  if (!config) return errors::fail("Failed to get input config: " + config.error().message);

  const size_t handoff_capacity = use == Use::dictation ? kDictationHandoff : kStreamingHandoff;
  Microphone microphone;
  microphone.calls_ = &calls;
  microphone.handoff_ = std::make_shared<Handoff>();
  microphone.handoff_->fresh.reserve(handoff_capacity);
  microphone.collected_.reserve(handoff_capacity);
  microphone.recording_.reserve(30 * size_t{kTargetRate});  // half a minute of dictation
  microphone.pending_error_ = std::make_shared<std::atomic<const char*>>(nullptr);
  auto record = std::make_shared<CallbackRecord>(stop, *config, use == Use::dictation, microphone.handoff_);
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

std::span<const float> Microphone::collect() { return collect(true); }

std::span<const float> Microphone::collect(bool keep_headroom) {
  collected_.clear();
  {
    std::lock_guard lock(handoff_->mutex);
    std::swap(handoff_->fresh, collected_);
  }
  const size_t needed = recording_.size() + collected_.size() + kRecordingHeadroom;
  if (keep_headroom && recording_.capacity() < needed) {
    recording_.reserve(std::max(needed, 2 * recording_.capacity()));
  }
  const size_t before = recording_.size();
  recording_.insert(recording_.end(), collected_.begin(), collected_.end());
  loudness_.add(collected_);
  return std::span(recording_).subspan(before);
}

float Microphone::take_level() {
  std::lock_guard lock(handoff_->mutex);
  return std::exchange(handoff_->level, {}).level();
}

void Microphone::log_stream_error() {
  if (const char* description = pending_error_->exchange(nullptr)) {
    logging::line(std::string("Audio stream error: ") + description);
  }
}

std::span<const float> Microphone::finish() {
  // PortAudio's release waits for its audio thread, which a sound server that
  // hangs holds, inside the library's lock: it goes to the call thread, where
  // such a wait costs the bound, not the dictation. Until it ends the callback
  // may still run, but it touches only what it shares with us (the handoff),
  // and drops what arrives after the stop: this last collection, which fits
  // in the headroom the others left, is all there is.
  const auto stopped = std::chrono::steady_clock::now();
  auto released = release_stream([stopped] {
    const std::chrono::duration<double> after = std::chrono::steady_clock::now() - stopped;
    logging::line(fmt::format("The microphone was released {:.1f}s after the stop, once the sound system answered",
                              after.count()));
  });
  log_stream_error();
  auto last = collect(false);
  if (!released) {
    logging::line(fmt::format("{} at the stop: the recording goes on with the {:.1f}s heard, and the microphone is "
                              "released once it answers",
                              audio_input::kNotAnswering, static_cast<double>(recording_.size()) / kTargetRate));
  }
  return last;
}

errors::Result<Recording> capture_until_stopped(const StopFlag& stop, events::EventSink& events) {
  return capture_until_stopped(stop, events, audio_input::current(),
                               [&stop](std::chrono::milliseconds pause) { stop->wait_for(pause); });
}

errors::Result<Recording> capture_until_stopped(const StopFlag& stop, events::EventSink& events,
                                                audio_input::AudioInput& input, const Pause& pause,
                                                audio_input::CallThread& calls) {
  auto microphone = Microphone::open(stop, input, Microphone::Use::dictation, calls);
  if (!microphone) {
    logging::line(microphone.error().message);
    return errors::fail("The microphone could not be opened: " + microphone.error().message);
  }
  // The file is encoded as the samples arrive; an encoder failure sticks and
  // comes out of finish().
  opus_encode::StreamEncoder file(opus_encode::kBitrate);
  // Levels come one interval apart plus the time to compute and send them;
  // a stop during a pause still gets one more level.
  while (!stop->is_set()) {
    pause(kLevelInterval);
    float level = microphone->take_level();
    microphone->log_stream_error();
    events.emit("audio:level", json_text::f32_number(level));
    (void)file.add(microphone->collect());
  }
  (void)file.add(microphone->finish());
  return Recording{.samples = microphone->take_recording(),
                   .loudness = microphone->loudness(),
                   .opus_file = file.finish()};
}

}  // namespace asr
