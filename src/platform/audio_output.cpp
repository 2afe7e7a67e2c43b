#include "platform/audio_output.h"

namespace audio_output {

AudioOutput& current() {
  // Never destroyed: a sound may still play while the program ends.
  static AudioOutput* const system_output = make_system_output().release();
  return *system_output;
}

}  // namespace audio_output
