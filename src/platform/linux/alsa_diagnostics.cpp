/*
 * Installs a do-nothing error handler in ALSA for the whole process, once, however many threads
 * ask.
 */
#include "platform/linux/alsa_diagnostics.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace alsa {
namespace {

void ignore_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silence_diagnostics() {
  static std::once_flag silenced;
  std::call_once(silenced, [] { snd_lib_error_set_handler(ignore_error); });
}

}  // namespace alsa
