#include "platform/audio_input.h"

#include <atomic>

namespace audio_input {
namespace {

std::atomic<AudioInput*> installed{nullptr};

}  // namespace

AudioInput& current() {
  if (AudioInput* input = installed.load()) return *input;
  static const std::unique_ptr<AudioInput> system_input = make_system_input();
  return *system_input;
}

ScopedInput::ScopedInput(AudioInput& input) : previous_(installed.exchange(&input)) {}

ScopedInput::~ScopedInput() { installed.store(previous_); }

}  // namespace audio_input
