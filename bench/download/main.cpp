// Downloads a 1 GiB model from a loopback server and compares the throughput
// with the curl tool fetching the same file from the same server; also
// reports the peak resident memory, which must not grow with the file size.
// The model download is durable (synced before it is renamed into place), so
// the floor is curl's download followed by an fsync of its file; curl's figure
// with the file left in the page cache is printed beside it.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "store/model_manager.h"
#include "support/loopback_server.h"
#include "support/models_catalogue.h"
#include "support/temp_home.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLargeSize = 1024 * kMiB;
// Downloaded once before the rounds, it sets the peak memory that the file 16 times larger is held
// against.
constexpr uint64_t kSmallSize = 64 * kMiB;
constexpr int kRounds = 5;

// Serves /bytes/N: N bytes with a Content-Length, made up as they are sent.
[[noreturn]] void serve(int port_pipe, int stop_pipe) {
  // Static, so the content provider can use it without a capture and it outlives each request. The
  // second term shifts the 256-byte cycle by one every 2,048 bytes: byte 0 is 0, byte 2,048 is 1.
  static const std::string pattern = [] {
    std::string bytes(kMiB, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 11));
    return bytes;
  }();
  test_support::LoopbackServer server([](httplib::Server& routes) {
    routes.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      size_t size = std::stoull(req.matches[1]);
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Each call sends at most up to the pattern's end, and the
                                 // library calls again for the rest. At offset 1,500,000 the start
                                 // is 451,424, so a piece is at most 597,152 bytes.
                                 size_t start = offset % pattern.size();
                                 size_t piece = std::min(length, pattern.size() - start);
                                 return sink.write(pattern.data() + start, piece);
                               });
    });
  });
  std::string port = std::to_string(server.port()) + "\n";
  if (::write(port_pipe, port.data(), port.size()) < 0) _exit(1);
  char byte;
  // Nothing is written to this pipe: the read blocks until the last write end closes, then returns
  // 0. That also happens when the parent leaves through std::exit, which skips ~ServerProcess.
  while (::read(stop_pipe, &byte, 1) > 0) {
  }
  // Not exit: the forked child holds copies of the parent's stdio buffers and exit handlers, which
  // should not run here as well.
  _exit(0);
}

// Owns the server's process and the write end of its stop pipe. Being a separate process, the
// server adds nothing to the peak memory measured with RUSAGE_SELF.
struct ServerProcess {
  pid_t pid = -1;
  int stop_pipe = -1;
  int port = -1;

  ServerProcess() {
    int port_fds[2];
    int stop_fds[2];
    if (::pipe(port_fds) != 0 || ::pipe(stop_fds) != 0) std::abort();
    pid = ::fork();
    // The child must drop its copy of the stop pipe's write end, or its own read would never see
    // the end of the pipe. serve does not return, so the child cannot run on into the parent's
    // half.
    if (pid == 0) {
      ::close(port_fds[0]);
      ::close(stop_fds[1]);
      serve(port_fds[1], stop_fds[0]);
    }
    ::close(port_fds[1]);
    ::close(stop_fds[0]);
    stop_pipe = stop_fds[1];
    char text[16] = {};
    // Waits until the server listens. Since the parent has closed its write end, a failed fork or
    // a child that died early gives 0 here instead of blocking. The last byte of the zeroed buffer
    // stays free as the terminator that atoi needs.
    if (::read(port_fds[0], text, sizeof text - 1) <= 0) std::abort();
    ::close(port_fds[0]);
    port = std::atoi(text);
  }

  ~ServerProcess() {
    ::close(stop_pipe);  // the server ends when its end of the pipe closes
    ::waitpid(pid, nullptr, 0);
  }

  std::string url(uint64_t size) const {
    return fmt::format("http://127.0.0.1:{}/bytes/{}", port, size);
  }
};

struct CountingChannel final : model_manager::ProgressChannel {
  uint64_t messages = 0;
  void send(const model_manager::DownloadEvent&) override { ++messages; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The highest value since the process started, which never falls again, so the small download has
// to be measured before the large ones. Linux gives ru_maxrss in KiB, hence the division. Child
// processes, curl among them, are not counted.
double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

struct Ours {
  double seconds;
  uint64_t messages;
};

// Times one download_model call from an empty models directory. The call takes only an id and a
// channel, so the server's URL goes into the catalogue file first. Any failure ends the benchmark.
Ours download_ours(const test_support::TempHome& home, const ServerProcess& server, uint64_t size) {
  auto catalogue = config::default_models_config();
  catalogue.asr.url = server.url(size);
  test_support::write_models_json(home.data_dir(), catalogue);
  std::filesystem::remove_all(home.data_dir() / "models");
  CountingChannel channel;
  auto start = std::chrono::steady_clock::now();
  auto result = model_manager::download_model(catalogue.asr.model_id, channel);
  // Taken before the checks, so that they are not part of the figure.
  double seconds = seconds_since(start);
  if (!result) {
    fmt::print(stderr, "download failed: {}\n", result.error().message);
    std::exit(1);
  }
  uint64_t written = std::filesystem::file_size(home.data_dir() / "models" /
                                                catalogue.asr.model_id / catalogue.asr.model_file);
  // The throughput is worked out from the requested size, so a file of another length would make
  // it meaningless.
  if (written != size) {
    fmt::print(stderr, "downloaded {} bytes of {}\n", written, size);
    std::exit(1);
  }
  return {seconds, channel.messages};
}

struct Curl {
  double page_cache_seconds;  // curl -o returned: the file may still be only in memory
  double durable_seconds;     // and its file synced to the disk
};

// Both times count from the same start, so the durable one includes curl's whole run, with the
// shell and process start, plus the fsync.
Curl download_with_curl(const test_support::TempHome& home, const ServerProcess& server, uint64_t size) {
  auto target = home.home() / "curl-output.bin";
  std::filesystem::remove(target);
  auto command = fmt::format("curl -sS -o '{}' '{}'", target.string(), server.url(size));
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double page_cache_seconds = seconds_since(start);
  // The descriptor only serves the fsync, which writes out the file's dirty pages whichever
  // process wrote them; read access is enough on Linux.
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  double durable_seconds = seconds_since(start);
  if (fd >= 0) ::close(fd);
  if (status != 0 || !synced || std::filesystem::file_size(target) != size) {
    fmt::print(stderr, "curl failed: {}\n", command);
    std::exit(1);
  }
  std::filesystem::remove(target);
  return {page_cache_seconds, durable_seconds};
}

// For example, 1 GiB in 2 seconds is 1024 / 2 = 512 MiB/s.
double mib_per_second(uint64_t size, double seconds) { return double(size) / kMiB / seconds; }

}  // namespace

int main() {
  ServerProcess server;  // forked before this process starts any thread
  test_support::TempHome home;

  download_ours(home, server, kSmallSize);
  double rss_small = peak_rss_mib();

  // In seconds, and larger than a real run takes, so the first round replaces all three.
  double best_ours = 1e9;
  double best_curl = 1e9;
  double best_curl_page_cache = 1e9;
  uint64_t messages = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The two take turns within a round, so that a change in the machine's load touches both.
    Curl curl = download_with_curl(home, server, kLargeSize);
    Ours ours = download_ours(home, server, kLargeSize);
    fmt::print("round {}: curl -o + fsync {:.0f} MiB/s (curl -o alone {:.0f}), download_model {:.0f} MiB/s\n",
               round + 1, mib_per_second(kLargeSize, curl.durable_seconds),
               mib_per_second(kLargeSize, curl.page_cache_seconds), mib_per_second(kLargeSize, ours.seconds));
    best_curl = std::min(best_curl, curl.durable_seconds);
    best_curl_page_cache = std::min(best_curl_page_cache, curl.page_cache_seconds);
    best_ours = std::min(best_ours, ours.seconds);
    // The last round's count is the one printed, not a sum over the rounds.
    messages = ours.messages;
  }
  double rss_large = peak_rss_mib();
  // Times, not speeds, so curl's goes on top: 2.0 s for curl against 2.5 s for ours gives 0.80 of
  // its throughput.
  double ratio = best_curl / best_ours;

  fmt::print("1 GiB: curl -o + fsync {:.0f} MiB/s, download_model {:.0f} MiB/s (best of {})\n",
             mib_per_second(kLargeSize, best_curl), mib_per_second(kLargeSize, best_ours), kRounds);
  fmt::print("for information: curl -o with the file left in the page cache {:.0f} MiB/s\n",
             mib_per_second(kLargeSize, best_curl_page_cache));
  fmt::print("progress messages for 1 GiB: {}\n", messages);
  fmt::print("peak RSS: {:.1f} MiB after 64 MiB, {:.1f} MiB after 1 GiB\n", rss_small, rss_large);
  // The goals are only printed; missing one does not change the exit status.
  fmt::print("download: {:.2f} of curl's durable throughput, peak RSS {:.1f} MiB (goal >= 0.90, < 64 MiB)\n",
             ratio, rss_large);
  return 0;
}
