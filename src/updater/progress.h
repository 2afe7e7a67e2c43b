// Where a download reports how far it has come, in this order: started once
// (with the length the server announced, if it did), one chunk per piece
// received (its length in bytes), finished once the whole package is there.
#pragma once

#include <cstdint>
#include <optional>

namespace updater {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void started(std::optional<uint64_t> content_length) = 0;
  virtual void chunk(uint64_t length) = 0;
  virtual void finished() = 0;
};

}  // namespace updater
