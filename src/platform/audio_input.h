// The audio input service: the default input device, its configuration, input
// streams that deliver 32-bit float samples to a callback, and the device list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/overridable.h"

namespace audio_input {

struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 16000;
  // Frames per callback; 0 lets the service choose (its buffers may vary in size).
  uint32_t frames_per_buffer = 0;

  bool operator==(const StreamConfig&) const = default;
};

// Both callbacks run on the service's real-time thread: they must not block,
// log or allocate beyond what their owner allows itself there.
// `interleaved` holds one sample per channel for each frame, in channel order.
using DataCallback = std::function<void(std::span<const float> interleaved)>;
// `description` is a fixed text that lives as long as the program, so the
// callback may keep the pointer and report it later from another thread.
using ErrorCallback = std::function<void(const char* description)>;

// A built input stream. Destroying it releases it: the stream stops, the
// device closes, and no callback runs once the destructor has returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Fails with the service's description of the error.
  virtual errors::Result<void> start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // The configuration a capture should use on this device.
  virtual errors::Result<StreamConfig> default_config() = 0;
  virtual errors::Result<std::unique_ptr<InputStream>> build_stream(const StreamConfig& config,
                                                                   DataCallback on_data,
                                                                   ErrorCallback on_error) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The system's default input device at this moment, or none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // The names of the devices that can capture, in the service's order; none
  // for a device whose name cannot be read. Fails when enumeration fails.
  virtual errors::Result<std::vector<std::optional<std::string>>> input_device_names() = 0;
  // Looks at the system's devices again, so that a sound server or a
  // microphone that came (or went) since the last look is seen. Does nothing
  // while a stream is open, whose device is evidently there. A device found
  // before the look may be invalid after it.
  virtual void refresh_devices() = 0;
};
// Any of these calls can wait for the sound server without end (one that
// hangs): the program makes them through the call thread of
// audio_input_thread.h, which bounds the wait.

// The audio input of this platform.
std::unique_ptr<AudioInput> make_system_input();

// The audio input the program uses: the system's, unless a test installed another.
AudioInput& current();

class ScopedInput : overridable::Scoped<AudioInput*> {
 public:
  explicit ScopedInput(AudioInput& input);
};

}  // namespace audio_input
