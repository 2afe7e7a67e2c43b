#include "engine/cloud/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "core/unicode_text.h"
#include "store/http_get.h"

namespace http {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// A header value may hold visible characters, blanks and tabs: a line break
// would smuggle in further headers, and libcurl does not check.
bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

struct Exchange {
  // The reply head being read; a redirect starts a new one.
  long status = 0;
  bool head_complete = false;
  std::string content_type = {};
  Clock::time_point head_time = {};
  std::string body = {};
  bool cut = false;  // the body went on past its cap
};

// One request's exchange as libcurl's callbacks see it.
struct Transfer {
  BodyCaps caps;
  Exchange exchange = {};
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = static_cast<Transfer*>(user)->exchange;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto blank = line.find(' ');
    long status = 0;
    if (blank != std::string_view::npos) {
      for (size_t i = blank + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    exchange = Exchange{.status = status};
  } else if (line == "\r\n" || line == "\n") {
    // An interim 1xx head is followed by the real one.
    if (exchange.status >= 200) {
      exchange.head_complete = true;
      exchange.head_time = Clock::now();
    }
  } else if (auto colon = line.find(':');
             colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), "content-type")) {
    auto value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t\r\n");
    exchange.content_type =
        first == std::string_view::npos ? "" : std::string(value.substr(first, last - first + 1));
  }
  return size * count;
}

// A body past its cap ends the transfer: it is kept up to the cap, and no
// more of it is waited for.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& [caps, exchange] = *static_cast<Transfer*>(user);
  const size_t cap = exchange.status >= 200 && exchange.status <= 299 ? caps.success_bytes : caps.other_bytes;
  const size_t length = size * count;
  const size_t room = cap - exchange.body.size();
  if (length > room) {
    exchange.body.append(data, room);
    exchange.cut = true;
    return CURL_WRITEFUNC_ERROR;
  }
  exchange.body.append(data, length);
  return length;
}

// A form part's data, read by libcurl straight from where the caller keeps it.
struct PartReader {
  std::string_view data;
  size_t position = 0;

  static size_t read(char* buffer, size_t size, size_t count, void* user) {
    auto& self = *static_cast<PartReader*>(user);
    size_t length = std::min(size * count, self.data.size() - self.position);
    std::copy_n(self.data.data() + self.position, length, buffer);
    self.position += length;
    return length;
  }

  // libcurl rewinds a part when it sends the form again (a redirect).
  static int seek(void* user, curl_off_t offset, int origin) {
    auto& self = *static_cast<PartReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > self.data.size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    self.position = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

}  // namespace

struct Client::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client() : handle_(std::make_unique<Handle>()) {
  init_curl_once();
  handle_->curl = curl_easy_init();
}

Client::~Client() = default;

Outcome Client::post(const Request& request) {
  CURL* curl = handle_->curl;
  if (!curl) return std::unexpected(std::string("could not create the HTTP client"));
  auto url = check_url_as_allowed(request.url);
  if (!url) return std::unexpected(url.error());

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_value(value)) {
      return std::unexpected(fmt::format("invalid header value for {}", name));
    }
    if (!add_header(name + ": " + value)) return std::unexpected(std::string("out of memory"));
  }
  // No "Expect: 100-continue" round trip before a large upload.
  if (!add_header("Expect:")) return std::unexpected(std::string("out of memory"));

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::vector<PartReader> readers;  // one per part, alive until the exchange ends
  if (const auto* form = std::get_if<Form>(&request.body)) {
    mime.reset(curl_mime_init(curl));
    readers.reserve(form->size());
    for (const auto& field : *form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, field.name.c_str());
      PartReader& reader = readers.emplace_back(PartReader{.data = field.data});
      curl_mime_data_cb(part, static_cast<curl_off_t>(field.data.size()), &PartReader::read, &PartReader::seek,
                        nullptr, &reader);
      if (field.file_name) curl_mime_filename(part, field.file_name->c_str());
      if (field.content_type) curl_mime_type(part, field.content_type->c_str());
    }
  }

  Transfer transfer{.caps = request.caps};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, url->plain_http ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Behind an HTTPS proxy, the proxy's own "200 Connection established" is
  // no reply of the service: only the service's heads reach on_header, so a
  // tunnel whose exchange then fails is a transport failure.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (mime) {
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
  } else {
    const auto& bytes = std::get<std::string>(request.body);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
  }

  CURLcode code = curl_easy_perform(curl);
  // The buffers above die with this call; the handle must not point at them.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);

  // libcurl's own text may quote a host or an address of a redirect.
  std::string failure = error_text[0] ? unicode::excerpt(error_text) : curl_easy_strerror(code);
  auto& exchange = transfer.exchange;
  // A redirect whose next hop failed never produced a reply of its own.
  bool final_head = exchange.head_complete && !(exchange.status >= 300 && exchange.status < 400);
  if (code != CURLE_OK && !final_head && !exchange.cut) return std::unexpected(failure);
  Reply reply{.status = exchange.status,
              .body = std::move(exchange.body),
              .content_type = std::move(exchange.content_type),
              .cut = exchange.cut,
              .head_time = exchange.head_time};
  if (code != CURLE_OK && !exchange.cut) reply.body_error = failure;
  return reply;
}

std::string status_text(long status) {
  return fmt::format("{} {}", status, reason_phrase(status));
}

std::string charset_of(std::string_view content_type) {
  size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    auto parameter = content_type.substr(++at);
    parameter.remove_prefix(std::min(parameter.find_first_not_of(" \t"), parameter.size()));
    if (parameter.size() >= 8 && equals_ignoring_case(parameter.substr(0, 8), "charset=")) {
      auto end = parameter.find(';');
      auto value = parameter.substr(8, end == std::string_view::npos ? end : end - 8);
      value = value.substr(0, value.find_last_not_of(" \t") + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return {};
}

}  // namespace http
