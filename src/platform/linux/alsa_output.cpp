// Audio output on Linux: ALSA's "default" device, which reaches the sound
// server (PulseAudio or PipeWire) through its plugin. With no output at all
// (no server, or a server without a sink) the opening fails at once instead
// of waiting.
#include <alsa/asoundlib.h>

#include <memory>

#include "platform/audio_output.h"
#include "platform/linux/alsa_diagnostics.h"

namespace audio_output {
namespace {

// Latency asked of the device: enough not to underrun, short enough that a
// sound starts at once.
constexpr unsigned kLatencyMicroseconds = 50'000;

struct DeleteConfiguration {
  void operator()(snd_config_t* top) const { snd_config_delete(top); }
};
struct FreeUpdate {
  void operator()(snd_config_update_t* update) const { snd_config_update_free(update); }
};
struct ClosePcm {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

errors::Result<void> failure(int code) { return errors::fail(snd_strerror(code)); }

class AlsaOutput final : public AudioOutput {
 public:
  errors::Result<void> play(std::span<const float> samples, uint32_t sample_rate) override {
    alsa::silence_diagnostics();
    // ALSA's shared configuration is the one read at its first use, and what
    // "default" means was settled then (the sound server's plugin only if a
    // server ran). Each sound reads a configuration of its own, so it
    // follows the system (a server that started later), and never meets the
    // shared one while PortAudio frees and reloads it.
    snd_config_t* top = nullptr;
    snd_config_update_t* update = nullptr;
    if (int code = snd_config_update_r(&top, &update, nullptr); code < 0) return failure(code);
    std::unique_ptr<snd_config_update_t, FreeUpdate> read_files(update);
    std::unique_ptr<snd_config_t, DeleteConfiguration> configuration(top);

    snd_pcm_t* opened = nullptr;
    if (int code = snd_pcm_open_lconf(&opened, "default", SND_PCM_STREAM_PLAYBACK, 0, configuration.get());
        code < 0) {
      return failure(code);
    }
    std::unique_ptr<snd_pcm_t, ClosePcm> pcm(opened);
    if (int code = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                      sample_rate, 1, kLatencyMicroseconds);
        code < 0) {
      return failure(code);
    }
    bool recovered = false;
    while (!samples.empty()) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm.get(), samples.data(), samples.size());
      if (written < 0) {
        // An underrun or a suspended device: recovered once, else given up.
        if (recovered) return failure(static_cast<int>(written));
        if (int code = snd_pcm_recover(pcm.get(), static_cast<int>(written), 1); code < 0) return failure(code);
        recovered = true;
        continue;
      }
      samples = samples.subspan(static_cast<size_t>(written));
    }
    if (int code = snd_pcm_drain(pcm.get()); code < 0) return failure(code);
    return {};
  }
};

}  // namespace

std::unique_ptr<AudioOutput> make_system_output() { return std::make_unique<AlsaOutput>(); }

}  // namespace audio_output
