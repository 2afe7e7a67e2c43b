// Audio output on Linux: ALSA's "default" device, which reaches the sound
// server (PulseAudio or PipeWire) through its plugin, opened afresh for each
// sound so that it follows the server's current default output. With no
// output at all (no server, or a server without a sink) the opening fails at
// once instead of waiting.
#include <alsa/asoundlib.h>

#include <memory>

#include "platform/audio_output.h"
#include "platform/linux/alsa_diagnostics.h"

namespace audio_output {
namespace {

// Latency asked of the device: enough not to underrun, short enough that a
// sound starts at once.
constexpr unsigned kLatencyMicroseconds = 50'000;

struct ClosePcm {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

errors::Result<void> failure(int code) { return errors::fail(snd_strerror(code)); }

class AlsaOutput final : public AudioOutput {
 public:
  errors::Result<void> play(std::span<const float> samples, uint32_t sample_rate) override {
    alsa::silence_diagnostics();
    snd_pcm_t* opened = nullptr;
    if (int code = snd_pcm_open(&opened, "default", SND_PCM_STREAM_PLAYBACK, 0); code < 0) return failure(code);
    std::unique_ptr<snd_pcm_t, ClosePcm> pcm(opened);
    if (int code = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                      sample_rate, 1, kLatencyMicroseconds);
        code < 0) {
      return failure(code);
    }
    while (!samples.empty()) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm.get(), samples.data(), samples.size());
      if (written < 0) {
        // An underrun or a suspended device: recovered once, else given up.
        if (int code = snd_pcm_recover(pcm.get(), static_cast<int>(written), 1); code < 0) return failure(code);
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
