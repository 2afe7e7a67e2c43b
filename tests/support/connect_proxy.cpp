/*
 * Runs loopback TCP servers with one accepting thread and a further thread for each connection.
 * The accept loop hands each socket to the virtual serve() and closes it when that returns. A stop
 * flag, checked between short waits, ends accepting and relaying so that stop() can join the
 * threads. Derived classes start and stop the threads themselves, because serve() may run only
 * while the derived object is whole. A separate helper swaps an environment variable and puts it
 * back.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace test_support {
namespace {

constexpr int kPollMs = 50;

// Waits for `events` on `fd` in short steps, giving up when `stopping` says so.
template <class Stopping>
bool wait_for(int fd, short events, const Stopping& stopping) {
  while (!stopping()) {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    int ready = ::poll(&entry, 1, kPollMs);
    // Also true on a hangup or error, which poll reports unasked; the recv or accept that follows
    // then meets it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would by default end
    // the test program. One send may take only part of the bytes, so the loop sends the rest.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TcpListener::TcpListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("could not listen on a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

TcpListener::~TcpListener() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TcpListener::start() {
  acceptor_ = std::thread([this] {
    while (wait_for(listen_fd_, POLLIN, [this] { return stopping(); })) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  });
}

void TcpListener::stop() {
  stopping_ = true;
  // Joined before the lock is taken: the acceptor needs the mutex to add a connection, and once it
  // has ended the list can no longer grow.
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) connection.join();
  connections_.clear();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void ConnectProxy::serve(int client) {
  auto is_stopping = [this] { return stopping(); };
  // The request head, up to its blank line.
  std::string head;
  std::array<char, 4096> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!wait_for(client, POLLIN, is_stopping)) return;
    ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
    if (got <= 0) return;
    head.append(buffer.data(), static_cast<size_t>(got));
  }
  constexpr std::string_view kConnect = "CONNECT 127.0.0.1:";
  if (!head.starts_with(kConnect)) {
    send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  int upstream = connect_loopback(std::atoi(head.c_str() + kConnect.size()));
  if (upstream < 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // Counted before the 200 goes out, so a client that has seen the reply finds its tunnel in
  // tunnels().
  ++tunnels_;
  // Whatever came after the head already belongs to the tunnel.
  std::string_view early = std::string_view(head).substr(head.find("\r\n\r\n") + 4);
  if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream, early)) {
    std::array<pollfd, 2> ends{{{.fd = client, .events = POLLIN, .revents = 0},
                                {.fd = upstream, .events = POLLIN, .revents = 0}}};
    bool open = true;
    while (open && !stopping()) {
      if (::poll(ends.data(), ends.size(), kPollMs) <= 0) continue;
      for (size_t i = 0; i < ends.size() && open; ++i) {
        if (!ends[i].revents) continue;
        ssize_t got = ::recv(ends[i].fd, buffer.data(), buffer.size(), 0);
        // Index 1 - i is the other end: client 0 feeds upstream 1 and the reverse. End of stream
        // or an error on either side closes the whole tunnel.
        open = got > 0 && send_all(ends[1 - i].fd, {buffer.data(), static_cast<size_t>(got)});
      }
    }
  }
  ::close(upstream);
}

void SilentServer::serve(int) {
  // Holds the connection open without a word until the fixture ends.
  while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
  // Copied, as setenv may overwrite what getenv returned. A null previous_ means the variable was
  // unset, which differs from empty.
  if (const char* previous = std::getenv(name_.c_str())) previous_ = std::make_unique<std::string>(previous);
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace test_support
