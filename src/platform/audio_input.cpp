#include "platform/audio_input.h"

namespace audio_input {
namespace {

overridable::Value<AudioInput*> installed{nullptr};

}  // namespace

AudioInput& current() {
  if (AudioInput* input = installed.get()) return *input;
  static const std::unique_ptr<AudioInput> system_input = make_system_input();
  return *system_input;
}

ScopedInput::ScopedInput(AudioInput& input) : Scoped(installed, &input) {}

}  // namespace audio_input
