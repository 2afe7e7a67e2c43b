/*
 * Fetches one URL with libcurl and streams the answer to two handlers supplied by the caller,
 * first the response head, then the body in chunks. stream_get checks the URL against the policy
 * in its limits, sets up a handle and blocks in curl_easy_perform, while libcurl calls back into a
 * Transfer on its stack. The Transfer gathers body pieces and keeps a handler's error, which
 * stream_get returns in preference to libcurl's. The URL checks can also be called on their own;
 * check_url_as_allowed goes by a process-wide flag, which stream_get does not consult.
 */
#include "store/http_get.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "core/unicode_text.h"

namespace http {
namespace {

struct StatusName {
  long status;
  std::string_view phrase;
};

// libcurl keeps no reason phrases, so here they are: RFC 9110 and the IANA
// status code registry.
constexpr StatusName kStatusNames[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// libcurl hands the body to its write callback in pieces of at most 16 KiB,
// whatever its receive buffer. The pieces of one receive are gathered here and
// passed on together when libcurl reports progress, which it does after each
// receive (and at least once a second), so a large file makes few chunks.
struct Transfer {
  CURL* curl;
  const HeadHandler& on_head;
  const ChunkHandler& on_chunk;
  // Its capacity, reserved by stream_get, is also the threshold at which on_body passes the bytes
  // on.
  std::string pending;
  bool head_seen = false;
  std::optional<errors::AppError> failure;  // set by a handler; wins over libcurl's text

  // The final response's head; called once, before its first body byte.
  bool take_head() {
    head_seen = true;
    ResponseHead head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    // libcurl gives -1 when the server named no length; content_length is then left unset, so that
    // an unknown length is not taken for an empty body.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<uint64_t>(length);
    }
    if (auto accepted = on_head(head); !accepted) failure = std::move(accepted.error());
    return !failure;
  }

  // The progress callback often finds nothing gathered, and returning early then keeps empty
  // chunks from the handler. Clearing keeps the capacity, so the next pieces reuse the same
  // memory.
  bool pass_on_pending() {
    if (pending.empty()) return true;
    auto taken = on_chunk(pending);
    pending.clear();
    if (!taken) failure = std::move(taken.error());
    return !failure;
  }

  // libcurl hands over only the final response's body: the bodies of
  // redirects it follows are skipped.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (!self->head_seen && !self->take_head()) return CURL_WRITEFUNC_ERROR;
    // Passes the gathered bytes on before a piece that would not fit, so the string does not grow
    // while single pieces fit. With a capacity of 65536 and pieces of 16384, four fit; the fifth
    // would make 81920, so the four go out first.
    if (self->pending.size() + length > self->pending.capacity() && !self->pass_on_pending()) {
      return CURL_WRITEFUNC_ERROR;
    }
    self->pending.append(data, length);
    // Returning any count other than the one received would make libcurl fail the transfer.
    return length;
  }

  // Runs only because stream_get sets CURLOPT_NOPROGRESS to 0. A non-zero return makes libcurl
  // abort the transfer, which is how a chunk handler's refusal stops a download between two
  // receives.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->pass_on_pending() ? 0 : 1;
  }
};

// The addresses to which plain http may go: nothing leaves the machine.
bool is_loopback_host(std::string host) {
  // The host may be written in any case, so "LOCALHOST" matches too. The cast matters because
  // std::tolower is undefined for negative char values.
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// The scheme and host of an absolute URL, as libcurl reads it.
struct UrlParts {
  std::string scheme;
  std::string host;
};

// Parsing with libcurl's own parser makes the checks judge the same host that the transfer will
// contact. With flags 0 no scheme is guessed, so "example.com/x" is an error.
std::expected<UrlParts, std::string> url_parts(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return std::unexpected("out of memory");
  if (auto code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return std::unexpected(fmt::format("invalid URL: {}", curl_url_strerror(code)));
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string text;
    // A part that cannot be read becomes an empty string, which matches no allowed scheme or host.
    // The string from curl_url_get belongs to the caller, hence curl_free; it accepts null.
    if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value) text = value;
    curl_free(value);
    return text;
  };
  return UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

}  // namespace

// curl_global_init has to come before other libcurl work, and call_once makes threads that arrive
// together wait until it has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<SecureUrl, std::string> check_secure_url(const std::string& url) {
  auto parts = url_parts(url);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme == "https") return SecureUrl{};
  if (parts->scheme == "http" && is_loopback_host(parts->host)) return SecureUrl{.plain_http = true};
  return std::unexpected(
      std::string("invalid URL: only https is allowed (plain http only to this machine)"));
}

std::expected<void, std::string> check_https_url(const std::string& url) {
  auto parts = url_parts(url);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme == "https") return {};
  return std::unexpected(std::string("invalid URL: only https is allowed"));
}

namespace {
// Shared by all threads, so a change affects every later check_url_as_allowed in the process.
std::atomic<bool> plain_http_allowed{false};
}  // namespace

void allow_plain_http_to_this_machine() { plain_http_allowed.store(true); }

// Exchanging stores the new value and fetches the old one in a single step. Nested guards must end
// in reverse order: with the flag false, an outer guard(true) saves false and an inner
// guard(false) saves true; ending inner then outer restores true, then false.
ScopedPlainHttpToThisMachine::ScopedPlainHttpToThisMachine(bool allowed)
    : previous_(plain_http_allowed.exchange(allowed)) {}
ScopedPlainHttpToThisMachine::~ScopedPlainHttpToThisMachine() { plain_http_allowed.store(previous_); }

std::expected<SecureUrl, std::string> check_url_as_allowed(const std::string& url) {
  if (plain_http_allowed.load()) return check_secure_url(url);
  if (auto https = check_https_url(url); !https) return std::unexpected(https.error());
  return SecureUrl{};
}

// The phrases are string literals, so the returned view stays valid. A status not in the table,
// such as 418, gets the placeholder.
std::string_view reason_phrase(long status) {
  for (const auto& name : kStatusNames) {
    if (name.status == status) return name.phrase;
  }
  return "<unknown status code>";
}

errors::Result<void> stream_get(const std::string& url, const StreamLimits& limits,
                                const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  init_curl_once();
  // Under the secure policy an https URL may redirect only to https, so a redirect cannot drop the
  // encryption. A policy other than the two below leaves the URL unchecked here, and both schemes
  // stay open.
  const char* redirect_schemes = "http,https";
  if (limits.urls == UrlPolicy::secure) {
    auto secure = check_secure_url(url);
    if (!secure) return errors::fail(secure.error());
    if (!secure->plain_http) redirect_schemes = "https";
  } else if (limits.urls == UrlPolicy::https_only) {
    if (auto https = check_https_url(url); !https) return errors::fail(https.error());
    redirect_schemes = "https";
  }
  EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return errors::fail("could not create an HTTP client");
  CURL* curl = handle.get();

  // Holds references to the caller's handlers, which is enough because they are called only before
  // stream_get returns.
  Transfer transfer{curl, on_head, on_chunk, {}, false, std::nullopt};
  transfer.pending.reserve(static_cast<size_t>(limits.receive_buffer_bytes));
  char error_text[CURL_ERROR_SIZE] = "";
  CURLcode setup = CURLE_OK;
  // The first option that fails is remembered and the later ones are skipped, so one check after
  // the list suffices. curl_easy_setopt is variadic and reads numeric options as long, hence the
  // casts and L suffixes.
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_schemes);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_NOSIGNAL, 1L);  // we run on worker threads
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  // Without a total time-out, a transfer may last as long as it stays above the low-speed limit
  // set next.
  if (limits.total_timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout->count()));
  set(CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  set(CURLOPT_BUFFERSIZE, limits.receive_buffer_bytes);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  set(CURLOPT_XFERINFODATA, &transfer);
  if (setup != CURLE_OK) return errors::fail(curl_easy_strerror(setup));

  // Blocks until the transfer ends, with the handlers running on this thread. An error status such
  // as 404 is no failure to libcurl here: it reaches on_head like any other, and the handler
  // decides whether to refuse it.
  CURLcode result = curl_easy_perform(curl);
  // Checked before the result, because a handler's refusal also makes libcurl report a write error
  // or an abort, which would hide the real cause.
  if (transfer.failure) return errors::fail(*transfer.failure);
  // Bytes still gathered are dropped on this path; chunks already passed on stay with the handler,
  // so an error can follow a partial body.
  if (result != CURLE_OK) {
    // libcurl's own text may quote a host or an address of a redirect.
    return errors::fail(*error_text ? unicode::excerpt(error_text) : curl_easy_strerror(result));
  }
  // A response without a body, such as a 204, may never reach on_body, so its head is handed over
  // here.
  if (!transfer.head_seen && !transfer.take_head()) return errors::fail(*transfer.failure);
  // Bytes gathered since the last progress report would otherwise be lost, cutting off the end of
  // the body.
  if (!transfer.pass_on_pending()) return errors::fail(*transfer.failure);
  return {};
}

}  // namespace http
