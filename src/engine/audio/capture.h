// Recording the default microphone for one dictation, with the level meter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/errors.h"
#include "core/event_sink.h"
#include "engine/audio/audio.h"
#include "platform/audio_input.h"
#include "platform/audio_input_thread.h"

namespace asr {

// A dictation's stop or cancel signal: set once by a command and never
// cleared. Whoever waits for it wakes as soon as it is set; the audio thread
// only reads it, without a lock.
class SessionFlag {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_.store(true);
    }
    changed_.notify_all();
  }
  bool is_set() const { return set_.load(); }
  // Waits until the flag is set or `timeout` has passed; true when it is set.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_.load(); });
  }

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

// Set by the stop and cancel commands, read here.
using StopFlag = std::shared_ptr<SessionFlag>;

// The wait between two levels; tests script it.
using Pause = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kLevelInterval{50};

struct Handoff;

// The default input device, open and running for one recording. Each buffer
// that arrives before the stop flag is set is mixed to mono and resampled to
// 16 kHz on the audio thread, which hands it over without allocating; the
// recording's own thread collects it into the recording, where it may grow
// for as long as the user speaks. A metered microphone also sums what arrives
// for the level meter.
class Microphone {
 public:
  enum class Use {
    dictation,  // metered, collected every 50 ms
    streaming,  // not metered; collected between transcriptions that can take seconds
  };

  // Opens the system's default input device, on the call thread; when that
  // fails, has the audio input look at the system's devices again and tries
  // once more. Fails with the reason in the words of the log ("No input
  // device available", "Failed to get input config: ...", "Failed to build
  // input stream: ...", "Failed to play stream: ...", or the call thread's
  // "The sound system is not answering" when that takes longer than its
  // bound); logs nothing itself.
  static errors::Result<Microphone> open(const StopFlag& stop, audio_input::AudioInput& input, Use use,
                                         audio_input::CallThread& calls);
  // One not finished releases its device on the call thread, as finish() does.
  ~Microphone();
  Microphone(Microphone&&) = default;
  Microphone& operator=(Microphone&&) = delete;

  // Moves what arrived since the last call to the end of the recording and
  // returns that part of it.
  std::span<const float> collect();
  // The level of what arrived since the last call; 0 when nothing did. Metered only.
  float take_level();
  // Logs the stream error reported since the last look, if any.
  void log_stream_error();
  // Once the stop flag is set: releases the device on the call thread, then
  // collects what it delivered last. A release that does not end within the
  // call thread's bound (a sound server that hangs) is logged and left to end
  // there; the recording keeps what arrived, and nothing more reaches it.
  std::span<const float> finish();

  // The recording collected so far, 16 kHz mono.
  const std::vector<float>& recording() const { return recording_; }
  std::vector<float> take_recording() { return std::move(recording_); }
  // The root mean square of the recording so far, summed as it was collected.
  const audio::RunningRms& loudness() const { return loudness_; }

 private:
  Microphone() = default;
  static errors::Result<Microphone> open_default_device(const StopFlag& stop, audio_input::AudioInput& input,
                                                        Use use, audio_input::CallThread& calls);
  // Hands the stream to the call thread to be released there, waiting at
  // most its bound; `if_late` runs there after a release that took longer.
  errors::Result<void> release_stream(std::function<void()> if_late);
  // Without `keep_headroom`, the recording grows only if it must.
  std::span<const float> collect(bool keep_headroom);

  std::shared_ptr<Handoff> handoff_;
  std::vector<float> collected_;  // swapped with the audio thread's buffer at each collect
  std::vector<float> recording_;
  audio::RunningRms loudness_;
  // Stream errors arrive on the audio thread, which must not log.
  std::shared_ptr<std::atomic<const char*>> pending_error_;
  std::unique_ptr<audio_input::InputStream> stream_;
  audio_input::CallThread* calls_ = nullptr;  // where the stream is released
};

// One recording: its samples, and what was made of them while they arrived,
// so that nothing at the stop takes time that grows with the recording's
// length: their root mean square (the silence gate's figure) and their
// Ogg/Opus file (or why that file could not be made).
struct Recording {
  std::vector<float> samples;  // mono, 16 kHz
  audio::RunningRms loudness;
  errors::Result<std::vector<uint8_t>> opus_file;
};

// Records the system's default input device until `stop` is set and returns
// the recording. Emits "audio:level" (a number from 0 to 1) every 50 ms
// meanwhile, and encodes what arrived after each level, so that at the stop
// only the last frames remain to be encoded. Wakes at the stop instead of
// finishing its pause: that pause's level is still sent, buffers arriving
// after the stop are not recorded. A device that cannot be opened (or a
// sound system that does not answer within the call thread's bound) is
// logged and fails at once with a text that names the microphone.
errors::Result<Recording> capture_until_stopped(const StopFlag& stop, events::EventSink& events);

// The same with the audio input, the pause and the call thread given.
errors::Result<Recording> capture_until_stopped(const StopFlag& stop, events::EventSink& events,
                                                audio_input::AudioInput& input, const Pause& pause,
                                                audio_input::CallThread& calls = audio_input::calls());

}  // namespace asr
