#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What the connection being served on this thread has received for its
// current request, and whether its handler asked to drop it.
struct CurrentExchange {
  std::string raw;
  SteadyClock::time_point arrival;
  bool drop = false;
};
thread_local CurrentExchange* current_exchange = nullptr;

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  return ::poll(&entry, 1, timeout_ms) > 0;
}

std::string address_text(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    port = ntohs(in4.sin_port);
  }
  return text;
}

// A socket stream that keeps a copy of every byte it reads. It reads no
// further than httplib asks, so the copy holds one request and nothing more.
class RecordingStream final : public httplib::Stream {
 public:
  RecordingStream(int fd, CurrentExchange& exchange) : fd_(fd), exchange_(exchange) {}

  bool is_readable() const override { return wait_for(fd_, POLLIN, 5000); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, 5000); }

  ssize_t read(char* data, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t got = ::recv(fd_, data, size, 0);
    if (got > 0) exchange_.raw.append(data, static_cast<size_t>(got));
    return got;
  }

  ssize_t write(const char* data, size_t size) override {
    // A dropped connection swallows the reply; it is closed afterwards.
    if (exchange_.drop) return static_cast<ssize_t>(size);
    if (!is_writable()) return -1;
    return ::send(fd_, data, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }

  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  CurrentExchange& exchange_;
};

}  // namespace

// httplib's server with its connection loop replaced, so that each request's
// raw bytes are kept and a handler can drop the connection without a reply.
class LoopbackServer::RecordingServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t fd) override {
    CurrentExchange exchange;
    RecordingStream stream(fd, exchange);
    current_exchange = &exchange;
    bool closed = false;
    while (!closed && !exchange.drop && next_request_arrives(fd)) {
      exchange.raw.clear();
      if (!process_request(stream, false, closed,
                           [&](httplib::Request&) { exchange.arrival = SteadyClock::now(); })) {
        break;
      }
    }
    current_exchange = nullptr;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return true;
  }

  // Waits while the connection idles, giving up when the server stops or
  // after five idle seconds.
  bool next_request_arrives(int fd) const {
    for (int waited_ms = 0; waited_ms < 5000; waited_ms += 50) {
      if (svr_sock_ == INVALID_SOCKET) return false;
      if (wait_for(fd, POLLIN, 50)) return true;
    }
    return false;
  }
};

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes)
    : server_(std::make_unique<RecordingServer>()) {
  routes(*server_);
  // Recorded as the reply is about to go out, so a client that has its reply
  // finds its request recorded.
  server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest recorded{request.method, request.path, request.headers, request.body,
                             request.files, {}, SteadyClock::now()};
    if (current_exchange) {
      recorded.raw = current_exchange->raw;
      recorded.arrival = current_exchange->arrival;
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("could not bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::wait_for_requests(size_t count) const {
  auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (requests().size() < count && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return requests();
}

void LoopbackServer::drop_connection() {
  if (current_exchange) current_exchange->drop = true;
}

}  // namespace test_support
