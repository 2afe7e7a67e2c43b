// A scripted audio input: a default device (or none) whose configuration,
// stream building and starting can be made to fail, and whose stream gets the
// buffers the test delivers, as the audio thread would, counting what the
// callback allocates. Its calls, and a stream's release, can be held, as a
// sound server that stopped answering holds them, and a device chosen before
// the latest look at the devices is invalid, as PortAudio's are.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_input.h"
#include "support/allocation_tally.h"

namespace test_support {

class FakeAudioInput final : public audio_input::AudioInput {
 public:
  std::unique_ptr<audio_input::InputDevice> default_input_device() override;
  errors::Result<std::vector<std::optional<std::string>>> input_device_names() override;
  // Counts the looks and runs `on_refresh`: what the system shows at the next look.
  void refresh_devices() override;

  // The script, set before use.
  bool has_device = true;
  errors::Result<audio_input::StreamConfig> config = audio_input::StreamConfig{};
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  errors::Result<std::vector<std::optional<std::string>>> device_names =
      std::vector<std::optional<std::string>>{};
  std::function<void()> on_refresh;

  // Hands a buffer of interleaved samples to the stream's data callback, from
  // any thread; does nothing unless a stream is started and not released.
  void deliver(std::span<const float> interleaved);
  // Reports a stream error (a fixed text) to the stream's error callback.
  void report_error(const char* description);

  // From now on every call into the input, a stream's release too, waits
  // until release_calls(); a stream whose release waits still delivers.
  void hold_calls();
  void release_calls();
  // Waits until a call is held.
  void wait_until_a_call_is_held();

  int refreshes() const;
  int streams_built() const;
  int streams_released() const;
  std::optional<audio_input::StreamConfig> built_config() const;
  // The heap allocations made inside the data callbacks (counted only in a
  // program with a counting operator new: see allocation_tally.h).
  const AllocationTally& callback_allocations() const { return callback_allocations_; }

 private:
  friend class FakeStream;
  friend class FakeDevice;
  // Where each call starts: it waits there while calls are held.
  void pass_hold();

  mutable std::mutex mutex_;
  std::condition_variable hold_changed_;
  bool holding_ = false;
  int held_ = 0;
  audio_input::DataCallback on_data_;
  audio_input::ErrorCallback on_error_;
  bool started_ = false;
  int refreshes_ = 0;
  int built_ = 0;
  int released_ = 0;
  std::optional<audio_input::StreamConfig> built_config_;
  AllocationTally callback_allocations_;
};

// Installs a fake audio input for the life of this object.
class ScopedFakeAudioInput {
 public:
  ScopedFakeAudioInput() : scope_(input) {}
  FakeAudioInput input;

 private:
  audio_input::ScopedInput scope_;
};

}  // namespace test_support
