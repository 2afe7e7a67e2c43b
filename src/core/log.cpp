#include "core/log.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "core/file_io.h"

namespace logging {
namespace {

std::mutex sink_mutex;
Sink current_sink;

void write_stderr(std::string_view text) {
  std::string out(text);
  out += '\n';
  (void)file_io::write_all(STDERR_FILENO, out);
}

}  // namespace

void line(std::string_view text) {
  std::lock_guard lock(sink_mutex);
  if (current_sink) {
    current_sink(text);
  } else {
    write_stderr(text);
  }
}

ScopedSink::ScopedSink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  previous_ = std::exchange(current_sink, std::move(sink));
}

ScopedSink::~ScopedSink() {
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(previous_);
}

}  // namespace logging
