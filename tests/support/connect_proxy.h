// Network fixtures below HTTP, all on 127.0.0.1: an HTTPS proxy that tunnels
// with CONNECT, as a company network puts between the program and the
// service, and a server that takes connections and never says a word. Both
// stop by themselves when destroyed; every wait is bounded.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Accepts connections on a port of its own and handles each on a thread
// until the fixture is destroyed.
class TcpListener {
 public:
  TcpListener();
  virtual ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }

 protected:
  // Starts accepting; the derived class's constructor calls it last.
  void start();
  // Stops accepting and waits for the connection threads; the derived
  // class's destructor calls it first.
  void stop();
  bool stopping() const { return stopping_.load(); }
  // Serves one accepted connection; must return soon once stopping() is true.
  virtual void serve(int fd) = 0;

 private:
  int listen_fd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// An HTTP proxy that answers each "CONNECT 127.0.0.1:<port>" with "200
// Connection established" and then relays bytes both ways, whatever they are.
// A CONNECT to any other host is refused with 403.
class ConnectProxy final : public TcpListener {
 public:
  ConnectProxy() { start(); }
  ~ConnectProxy() override { stop(); }
  // "http://127.0.0.1:<port>", for https_proxy.
  std::string url() const;
  // Tunnels opened so far.
  int tunnels() const { return tunnels_.load(); }

 private:
  void serve(int fd) override;
  std::atomic<int> tunnels_{0};
};

// Takes connections and neither reads nor writes: a TLS handshake with it
// never ends.
class SilentServer final : public TcpListener {
 public:
  SilentServer() { start(); }
  ~SilentServer() override { stop(); }

 private:
  void serve(int fd) override;
};

// Sets an environment variable for the life of this object (nothing else in
// the process may read the environment meanwhile from another thread).
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const char* value);  // null unsets it
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::unique_ptr<std::string> previous_;
};

// The process's https requests go through a proxy of their own for the life
// of this object (https_proxy set, no host exempted); a silent server stands
// beside it as a host that never answers.
struct BehindProxy {
  ConnectProxy proxy;
  SilentServer silent;
  ScopedEnvironment via_proxy{"https_proxy", proxy.url().c_str()};
  ScopedEnvironment no_exemption{"no_proxy", nullptr};
  ScopedEnvironment nor_in_upper_case{"NO_PROXY", nullptr};
};

}  // namespace test_support
