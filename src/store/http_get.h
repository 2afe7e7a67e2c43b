// A streamed HTTP GET over libcurl: the body goes to the caller piece by piece
// as it arrives, never whole into memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace http {

// The standard reason phrase of a status code ("Not Found" for 404), or
// "<unknown status code>" for a code the standard does not name.
std::string_view reason_phrase(long status);

// libcurl's process-wide set-up, done once before the first transfer.
void init_curl_once();

// A URL that may carry what must not be read or altered on the way: https to
// anywhere, plain http only to this machine (tests). A transfer to a plain
// http URL may be redirected over either scheme, one to an https URL only
// over https.
struct SecureUrl {
  bool plain_http = false;
};

// Refuses a URL before anything is sent: not absolute, a scheme other than
// https, or plain http to another host than this machine.
std::expected<SecureUrl, std::string> check_secure_url(const std::string& url);

// Refuses a URL that is not absolute https.
std::expected<void, std::string> check_https_url(const std::string& url);

// Plain http to this machine is for a test's own service only: a program
// started for a test ("--automation") and the tests themselves allow it; a
// user's copy speaks https to the cloud service, whatever the settings say.
void allow_plain_http_to_this_machine();

// Allows it (or, given false, forbids it) for the life of this object (tests).
class ScopedPlainHttpToThisMachine {
 public:
  explicit ScopedPlainHttpToThisMachine(bool allowed = true);
  ~ScopedPlainHttpToThisMachine();
  ScopedPlainHttpToThisMachine(const ScopedPlainHttpToThisMachine&) = delete;
  ScopedPlainHttpToThisMachine& operator=(const ScopedPlainHttpToThisMachine&) = delete;

 private:
  bool previous_;
};

// check_secure_url where plain http to this machine is allowed, check_https_url elsewhere.
std::expected<SecureUrl, std::string> check_url_as_allowed(const std::string& url);

// Which URLs a transfer may fetch, also across redirects.
enum class UrlPolicy {
  http_or_https,  // either scheme, any host
  secure,         // as check_secure_url allows
  https_only,     // as check_https_url allows: https, and redirects over https only
};

// Guards against a dead or stalled peer; the rest of the client keeps its defaults.
struct StreamLimits {
  UrlPolicy urls = UrlPolicy::http_or_https;
  std::chrono::milliseconds connect_timeout{30'000};
  // The whole transfer fails after this long; none: it goes on as long as data keeps coming.
  std::optional<std::chrono::milliseconds> total_timeout = {};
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

// GET with redirects followed (at most 10) and the schemes of `limits.urls`
// allowed, also across redirects, TLS always verified; no header of our own beyond
// libcurl's "Accept: */*". `on_head` sees the final response's head once,
// before any of its body (also when the body is empty); `on_chunk` sees the
// body in order, one chunk per receive (at most the receive buffer's size). An error from either stops the transfer and is the
// result; a transport failure gives libcurl's error text.
errors::Result<void> stream_get(const std::string& url, const StreamLimits& limits,
                                const HeadHandler& on_head, const ChunkHandler& on_chunk);

}  // namespace http
