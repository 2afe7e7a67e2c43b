// Plain lines on standard error, one write per line so threads do not interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace logging {

void line(std::string_view text);

// Quitting: the program ends at once, without static destructors, while
// worker threads may still run (a dictation waiting for the service, a model
// download); running the destructors under them would pull their state away.
// The shell calls flush() and then std::_Exit. Nothing the user must keep
// waits for a destructor: log lines go whole to standard error as they are
// made; the database (WAL) has committed every change when its command
// returned, the saves still waiting for the command thread and the
// dictations being transcribed are stored first, and the quit copies the
// write-ahead log into the database file when no other program reads it
// (AppBuilder::before_exit); an archived recording is written whole and
// synced before its name leaves the worker; the temporary file of a write or
// a model download cut short is removed at the next start, and a recording
// that no entry names gets an entry of its own there (app/leftovers.h). The
// backend's own process-wide objects (this log, the audio input, the
// credential store, the download registry) are never destroyed, so an
// ordinary exit is safe too.
// flush() waits for a line being written, then writes out what the C streams
// hold (what a library prints past the log).
void flush();

// Tests capture what the program logs instead of reading standard error.
using Sink = std::function<void(std::string_view)>;
class ScopedSink {
 public:
  explicit ScopedSink(Sink sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink previous_;
};

}  // namespace logging
