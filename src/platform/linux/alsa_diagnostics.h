// The ALSA library prints its own diagnostics on standard error whenever a
// device cannot be opened (dozens of lines when no sound server runs); the
// program's log keeps only its own lines.
#pragma once

namespace alsa {

// Sends ALSA's diagnostics nowhere, from now on; any thread, any number of times.
void silence_diagnostics();

}  // namespace alsa
