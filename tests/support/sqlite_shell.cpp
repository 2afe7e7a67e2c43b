/*
 * Keeps a sqlite3 child process in an open transaction, driven over two pipes. The constructor
 * starts the shell, sends BEGIN and the query, and reads one line of the answer; the transaction
 * then stays open until end() sends COMMIT and .quit and reaps the child. The destructor calls
 * end() too, so it resets the descriptors and the pid as it lets go of them, and a second call
 * does nothing.
 */
#include "support/sqlite_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) throw std::runtime_error("the sqlite3 shell does not take its input");
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

SqliteShellReading::SqliteShellReading(const std::filesystem::path& file, std::string_view query) {
  int input[2], output[2];
  // Close-on-exec keeps these descriptors out of the child; only the copies that dup2 puts on its
  // stdin and stdout stay open there.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::string path = file.string();
  std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), path.data(), nullptr};
  int spawned = ::posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  to_shell_ = input[1];
  from_shell_ = output[0];
  if (spawned != 0) {
    // The pid is unspecified after a failed spawn, so it is cleared before end() could wait for
    // it.
    pid_ = -1;
    end();
    throw std::runtime_error("cannot start sqlite3 (Debian's sqlite3 package)");
  }
  // BEGIN alone takes no lock in SQLite; the read transaction starts with the query.
  write_all(to_shell_, "BEGIN;\n" + std::string(query) + ";\n");
  while (!answer_.ends_with('\n')) {
    pollfd ready{from_shell_, POLLIN, 0};
    char byte = 0;
    // A shell that exits early ends up here as well: poll reports the closed pipe and read returns
    // 0.
    if (::poll(&ready, 1, 10'000) != 1 || ::read(from_shell_, &byte, 1) != 1) {
      end();
      throw std::runtime_error("the sqlite3 shell did not answer: " + answer_);
    }
    answer_ += byte;
  }
  answer_.pop_back();
}

SqliteShellReading::~SqliteShellReading() { end(); }

void SqliteShellReading::end() {
  if (to_shell_ >= 0) {
    if (pid_ > 0) (void)::write(to_shell_, "COMMIT;\n.quit\n", 14);
    ::close(to_shell_);
    to_shell_ = -1;
  }
  if (from_shell_ >= 0) {
    ::close(from_shell_);
    from_shell_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace test_support
