#include "core/log.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/file_io.h"

namespace logging {
namespace {

// Never destroyed: worker threads may still log while the program ends.
struct SinkState {
  std::mutex mutex;
  Sink sink;
};

SinkState& state() {
  static SinkState* const state = new SinkState;
  return *state;
}

void write_stderr(std::string_view text) {
  std::string out(text);
  out += '\n';
  (void)file_io::write_all(STDERR_FILENO, out);
}

}  // namespace

void line(std::string_view text) {
  auto& sink = state();
  std::lock_guard lock(sink.mutex);
  if (sink.sink) {
    sink.sink(text);
  } else {
    write_stderr(text);
  }
}

void flush() {
  // Waits for a line being written, then empties the C streams.
  std::lock_guard lock(state().mutex);
  std::fflush(nullptr);
}

ScopedSink::ScopedSink(Sink sink) {
  auto& current = state();
  std::lock_guard lock(current.mutex);
  previous_ = std::exchange(current.sink, std::move(sink));
}

ScopedSink::~ScopedSink() {
  auto& current = state();
  std::lock_guard lock(current.mutex);
  current.sink = std::move(previous_);
}

}  // namespace logging
