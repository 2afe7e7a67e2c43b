#include "platform/audio_input.h"

namespace audio_input {
namespace {

overridable::Value<AudioInput*> installed{nullptr};

}  // namespace

AudioInput& current() {
  if (AudioInput* input = installed.get()) return *input;
  // Never destroyed: a capture may still run while the program ends.
  static AudioInput* const system_input = make_system_input().release();
  return *system_input;
}

ScopedInput::ScopedInput(AudioInput& input) : Scoped(installed, &input) {}

}  // namespace audio_input
