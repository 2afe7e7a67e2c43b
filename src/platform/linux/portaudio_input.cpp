// Audio input on Linux: PortAudio through ALSA, which reaches the sound server
// (PulseAudio or PipeWire) through its "default" and "pulse" devices.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <array>
#include <mutex>

#include "platform/audio_input.h"

namespace audio_input {
namespace {

// The ALSA and JACK libraries print their own diagnostics on standard error
// while PortAudio probes them (dozens of lines when no sound server runs); the
// program's log keeps only its own lines.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

// PortAudio is initialised once and kept for the life of the process: its
// set-up and its device tables are not safe to change while a stream runs.
// The device list is therefore the one seen at the first use; the "default"
// device still follows the sound server's current default source.
PaError initialise_once() {
  static const PaError result = [] {
    snd_lib_error_set_handler(ignore_alsa_error);
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
    return Pa_Initialize();
  }();
  return result;
}

// Opening, starting and closing streams are not thread-safe in PortAudio.
std::mutex& stream_mutex() {
  static std::mutex mutex;
  return mutex;
}

errors::AppError pa_error(PaError code) { return errors::AppError(Pa_GetErrorText(code)); }

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(uint16_t channels, DataCallback on_data, ErrorCallback on_error)
      : channels_(channels), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PortAudioStream() override {
    if (!stream_) return;
    std::lock_guard lock(stream_mutex());
    // Abort rather than stop: a device that went away must not make us wait.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  errors::Result<void> open(PaDeviceIndex device, const PaDeviceInfo& info,
                            const StreamConfig& config) {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = config.channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info.defaultHighInputLatency;
    unsigned long frames =
        config.frames_per_buffer ? config.frames_per_buffer : paFramesPerBufferUnspecified;
    std::lock_guard lock(stream_mutex());
    PaError opened = Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, frames,
                                   paNoFlag, &PortAudioStream::on_audio, this);
    if (opened != paNoError) {
      stream_ = nullptr;
      return errors::fail(pa_error(opened));
    }
    return {};
  }

  errors::Result<void> start() override {
    std::lock_guard lock(stream_mutex());
    PaError started = Pa_StartStream(stream_);
    if (started != paNoError) return errors::fail(pa_error(started));
    return {};
  }

 private:
  static int on_audio(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (flags & paInputOverflow) self->on_error_("input overflow");
    if (flags & paInputUnderflow) self->on_error_("input underflow");
    if (input) {
      self->on_data_({static_cast<const float*>(input), frames * self->channels_});
    }
    return paContinue;
  }

  PaStream* stream_ = nullptr;
  uint16_t channels_;
  DataCallback on_data_;
  ErrorCallback on_error_;
};

class PortAudioDevice final : public InputDevice {
 public:
  explicit PortAudioDevice(PaDeviceIndex index) : index_(index) {}

  // One channel at 16 kHz lets the sound server resample the whole stream
  // properly. Failing that, 48 kHz in fixed buffers of 480 frames: each buffer
  // then resamples to exactly 160 samples and none is lost between buffers.
  errors::Result<StreamConfig> default_config() override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return errors::fail(pa_error(paInvalidDevice));
    static constexpr std::array<StreamConfig, 3> preferred{{
        {.channels = 1, .sample_rate = 16000, .frames_per_buffer = 0},
        {.channels = 1, .sample_rate = 48000, .frames_per_buffer = 480},
        {.channels = 2, .sample_rate = 48000, .frames_per_buffer = 480},
    }};
    PaError last = paInvalidChannelCount;
    for (const StreamConfig& config : preferred) {
      if (config.channels > info->maxInputChannels) continue;
      PaStreamParameters input{};
      input.device = index_;
      input.channelCount = config.channels;
      input.sampleFormat = paFloat32;
      input.suggestedLatency = info->defaultHighInputLatency;
      last = Pa_IsFormatSupported(&input, nullptr, config.sample_rate);
      if (last == paFormatIsSupported) return config;
    }
    return errors::fail(pa_error(last));
  }

  errors::Result<std::unique_ptr<InputStream>> build_stream(const StreamConfig& config,
                                                           DataCallback on_data,
                                                           ErrorCallback on_error) override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return errors::fail(pa_error(paInvalidDevice));
    auto stream =
        std::make_unique<PortAudioStream>(config.channels, std::move(on_data), std::move(on_error));
    auto opened = stream->open(index_, *info, config);
    if (!opened) return errors::fail(opened.error());
    return stream;
  }

 private:
  PaDeviceIndex index_;
};

class PortAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    if (initialise_once() != paNoError) return nullptr;
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(device);
  }

  errors::Result<std::vector<std::optional<std::string>>> input_device_names() override {
    if (PaError init = initialise_once(); init != paNoError) return errors::fail(pa_error(init));
    PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) return errors::fail(pa_error(count));
    PaHostApiIndex host = Pa_GetDefaultHostApi();
    std::vector<std::optional<std::string>> names;
    for (PaDeviceIndex index = 0; index < count; ++index) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
      if (!info || info->hostApi != host || info->maxInputChannels <= 0) continue;
      names.push_back(info->name ? std::optional<std::string>(info->name) : std::nullopt);
    }
    return names;
  }
};

}  // namespace

std::unique_ptr<AudioInput> make_system_input() { return std::make_unique<PortAudioInput>(); }

}  // namespace audio_input
