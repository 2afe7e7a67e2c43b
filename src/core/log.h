// Plain lines on standard error, one write per line so threads do not interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace logging {

void line(std::string_view text);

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
