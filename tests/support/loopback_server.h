// A real HTTP server on 127.0.0.1 for tests that talk to the network: it
// stands in for the cloud service and for model download hosts.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  httplib::MultipartFormDataMap files;  // the parts of a multipart form
  std::string raw;  // the request exactly as received: request line, headers, body
  std::chrono::steady_clock::time_point arrival;  // when its head had been read
};

class LoopbackServer {
 public:
  // `routes` registers the handlers; the server listens once it returns.
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;
  // Every request answered so far (or dropped), in order.
  std::vector<RecordedRequest> requests() const;
  // The requests once there are at least `count` of them, or after five seconds.
  std::vector<RecordedRequest> wait_for_requests(size_t count) const;

  // Called from inside a handler: the connection is closed without any reply.
  static void drop_connection();

 private:
  class RecordingServer;
  std::unique_ptr<RecordingServer> server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace test_support
