// Audio input on Linux: PortAudio through ALSA, which reaches the sound server
// (PulseAudio or PipeWire) through its "default" and "pulse" devices.
#include <dlfcn.h>
#include <jack/jack.h>
#include <link.h>
#include <portaudio.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/audio_input.h"
#include "platform/linux/alsa_diagnostics.h"

namespace audio_input {
namespace {

// The JACK library prints its own diagnostics on standard error while
// PortAudio probes it, as ALSA does; the program's log keeps only its own lines.
void ignore_jack_message(const char*) {}

// PortAudio lists the devices once, when it is initialised: a sound server
// that starts later, or a microphone plugged in since, is seen only after it
// is terminated and initialised again, which must not happen while a stream
// is open. Its set-up, its device tables and the opening, starting and
// closing of streams are not thread-safe either: every call into it but the
// audio callback holds this one lock.
struct Library {
  std::mutex mutex;
  std::optional<PaError> initialised;  // Pa_Initialize's result; none before the first look
  uint64_t look = 0;                   // counts the looks: a device of an older one may be gone
  int open_streams = 0;
};

// Never destroyed: a capture may still run while the program ends.
Library& library() {
  static Library* const instance = new Library;
  return *instance;
}

// Terminating PortAudio has ALSA unload the plugin libraries it loaded (and
// theirs); some of those allocate in their constructors and never free, so
// every new look would lose that memory again. The plugins loaded so far
// stay loaded: a new look finds them there.
void keep_alsa_plugins_loaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* loaded, size_t, void*) {
        if (loaded->dlpi_name && std::string_view(loaded->dlpi_name).find("/alsa-lib/") != std::string_view::npos) {
          dlopen(loaded->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

// With the lock held: PortAudio initialised, at the first use or after a look
// that failed.
PaError look_if_needed(Library& portaudio) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    alsa::silence_diagnostics();
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
  });
  if (portaudio.initialised != paNoError) {
    portaudio.initialised = Pa_Initialize();
    keep_alsa_plugins_loaded();
    ++portaudio.look;
  }
  return *portaudio.initialised;
}

errors::AppError pa_error(PaError code) { return errors::AppError(Pa_GetErrorText(code)); }

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(uint16_t channels, DataCallback on_data, ErrorCallback on_error)
      : channels_(channels), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PortAudioStream() override {
    if (!stream_) return;
    std::lock_guard lock(library().mutex);
    // Abort rather than stop: a device that went away must not make us wait.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    --library().open_streams;
  }

  // With the library's lock held.
  errors::Result<void> open(PaDeviceIndex device, const PaDeviceInfo& info,
                            const StreamConfig& config) {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = config.channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info.defaultHighInputLatency;
    unsigned long frames =
        config.frames_per_buffer ? config.frames_per_buffer : paFramesPerBufferUnspecified;
    PaError opened = Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, frames,
                                   paNoFlag, &PortAudioStream::on_audio, this);
    if (opened != paNoError) {
      stream_ = nullptr;
      return errors::fail(pa_error(opened));
    }
    ++library().open_streams;
    return {};
  }

  errors::Result<void> start() override {
    std::lock_guard lock(library().mutex);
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
  PortAudioDevice(PaDeviceIndex index, uint64_t look) : index_(index), look_(look) {}

  // One channel at 16 kHz lets the sound server resample the whole stream
  // properly. Failing that, 48 kHz in fixed buffers of 480 frames: each buffer
  // then resamples to exactly 160 samples and none is lost between buffers.
  errors::Result<StreamConfig> default_config() override {
    std::lock_guard lock(library().mutex);
    auto info = device_info();
    if (!info) return errors::fail(info.error());
    static constexpr std::array<StreamConfig, 3> preferred{{
        {.channels = 1, .sample_rate = 16000, .frames_per_buffer = 0},
        {.channels = 1, .sample_rate = 48000, .frames_per_buffer = 480},
        {.channels = 2, .sample_rate = 48000, .frames_per_buffer = 480},
    }};
    PaError last = paInvalidChannelCount;
    for (const StreamConfig& config : preferred) {
      if (config.channels > (*info)->maxInputChannels) continue;
      PaStreamParameters input{};
      input.device = index_;
      input.channelCount = config.channels;
      input.sampleFormat = paFloat32;
      input.suggestedLatency = (*info)->defaultHighInputLatency;
      last = Pa_IsFormatSupported(&input, nullptr, config.sample_rate);
      if (last == paFormatIsSupported) return config;
    }
    return errors::fail(pa_error(last));
  }

  errors::Result<std::unique_ptr<InputStream>> build_stream(const StreamConfig& config,
                                                           DataCallback on_data,
                                                           ErrorCallback on_error) override {
    std::lock_guard lock(library().mutex);
    auto info = device_info();
    if (!info) return errors::fail(info.error());
    auto stream =
        std::make_unique<PortAudioStream>(config.channels, std::move(on_data), std::move(on_error));
    auto opened = stream->open(index_, **info, config);
    if (!opened) return errors::fail(opened.error());
    return stream;
  }

 private:
  // With the library's lock held: the device as the current look lists it.
  // One found in an earlier look may be another device now, or none.
  errors::Result<const PaDeviceInfo*> device_info() const {
    const Library& portaudio = library();
    if (portaudio.initialised != paNoError || portaudio.look != look_) {
      return errors::fail(pa_error(paInvalidDevice));
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return errors::fail(pa_error(paInvalidDevice));
    return info;
  }

  PaDeviceIndex index_;
  uint64_t look_;
};

class PortAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    std::lock_guard lock(library().mutex);
    if (look_if_needed(library()) != paNoError) return nullptr;
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(device, library().look);
  }

  errors::Result<std::vector<std::optional<std::string>>> input_device_names() override {
    std::lock_guard lock(library().mutex);
    if (PaError init = look_if_needed(library()); init != paNoError) return errors::fail(pa_error(init));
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

  void refresh_devices() override {
    Library& portaudio = library();
    std::lock_guard lock(portaudio.mutex);
    if (portaudio.open_streams > 0) return;
    if (portaudio.initialised == paNoError) Pa_Terminate();
    portaudio.initialised.reset();
    look_if_needed(portaudio);
  }
};

}  // namespace

std::unique_ptr<AudioInput> make_system_input() { return std::make_unique<PortAudioInput>(); }

}  // namespace audio_input
