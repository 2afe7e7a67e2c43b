// Blocking HTTP POST requests over libcurl, as the cloud client needs them:
// one client per call, a total time-out per request, plain header values,
// JSON or multipart bodies, and replies with their status and raw body, read
// no further than the request's caps.
//
// Requests carry a bearer credential, so the client refuses anything but an
// absolute https:// URL (plain http to a loopback address only in test runs), never
// guesses a scheme, keeps TLS verification on, and never forwards headers
// that carry credentials to another host on a redirect.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace http {

using Clock = std::chrono::steady_clock;

// One part of a multipart form; text parts have neither file name nor type.
// The data is lent, not copied (a recording may be megabytes): it must stay
// as it is until the request's post() has returned.
struct FormPart {
  std::string name;
  std::string_view data;
  std::optional<std::string> file_name = {};
  std::optional<std::string> content_type = {};
};

using Form = std::vector<FormPart>;

// The most of a reply's body that is read, by the reply's status.
struct BodyCaps {
  size_t success_bytes;  // 2xx
  size_t other_bytes;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::variant<std::string, Form> body = {};  // raw bytes or a multipart form
  std::chrono::milliseconds timeout;     // for the whole exchange
  BodyCaps caps;
};

struct Reply {
  long status = 0;
  std::string body = {};
  std::string content_type = {};               // as the server sent it, or empty
  std::optional<std::string> body_error = {};  // the body could not be read in full
  // The body went on past its cap: the exchange ended there, and `body` holds
  // the part within the cap.
  bool cut = false;
  Clock::time_point head_time = {};            // when the final reply head arrived
};

// The transport's description of a request that got no reply.
using Outcome = std::expected<Reply, std::string>;

// One client per call: connections live as long as the client, nothing longer.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one POST and waits for its end.
  Outcome post(const Request& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// "401 Unauthorized", or "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

// The charset parameter of a Content-Type value, or empty.
std::string charset_of(std::string_view content_type);

}  // namespace http
