#include "platform/audio_output.h"

namespace audio_output {
namespace {

overridable::Value<AudioOutput*> installed{nullptr};

}  // namespace

AudioOutput& current() {
  if (AudioOutput* output = installed.get()) return *output;
  // Never destroyed: a sound may still play while the program ends.
  static AudioOutput* const system_output = make_system_output().release();
  return *system_output;
}

ScopedOutput::ScopedOutput(AudioOutput& output) : Scoped(installed, &output) {}

}  // namespace audio_output
