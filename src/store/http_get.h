// A streamed HTTP GET over libcurl: the body goes to the caller piece by piece
// as it arrives, never whole into memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace http {

// The standard reason phrase of a status code ("Not Found" for 404), or
// "<unknown status code>" for a code the standard does not name.
std::string_view reason_phrase(long status);

// Guards against a dead or stalled peer; the rest of the client keeps its defaults.
struct StreamLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // The transfer fails when it stays below this rate for `low_speed_time`.
  long low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{60};
  // libcurl's largest receive buffer, and the largest chunk handed on: a big
  // file arrives in few chunks.
  long receive_buffer_bytes = 512 * 1024;
};

struct ResponseHead {
  long status = 0;
  std::optional<uint64_t> content_length;  // absent when the server announced none
};

using HeadHandler = std::function<errors::Result<void>(const ResponseHead&)>;
using ChunkHandler = std::function<errors::Result<void>(std::string_view chunk)>;

// GET with redirects followed (at most 10) and http and https the only
// schemes allowed, also across redirects; no header of our own beyond
// libcurl's "Accept: */*". `on_head` sees the final response's head once,
// before any of its body (also when the body is empty); `on_chunk` sees the
// body in order, one chunk per receive (at most the receive buffer's size). An error from either stops the transfer and is the
// result; a transport failure gives libcurl's error text.
errors::Result<void> stream_get(const std::string& url, const StreamLimits& limits,
                                const HeadHandler& on_head, const ChunkHandler& on_chunk);

}  // namespace http
