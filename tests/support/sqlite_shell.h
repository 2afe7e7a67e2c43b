// Another program that has the database open: the sqlite3 shell (Debian's
// sqlite3 package) in a read transaction of its own, as a user at the shell
// or a backup tool keeps one, until it is ended.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class SqliteShellReading {
 public:
  // Starts `sqlite3 FILE`, begins a transaction and asks `query`; returns
  // once the first line of the answer came (answer()). Throws when the shell
  // cannot start or does not answer within 10 s.
  SqliteShellReading(const std::filesystem::path& file, std::string_view query);
  ~SqliteShellReading();
  SqliteShellReading(const SqliteShellReading&) = delete;
  SqliteShellReading& operator=(const SqliteShellReading&) = delete;

  const std::string& answer() const { return answer_; }

  // Ends the transaction and the shell, and waits for its end.
  void end();

 private:
  pid_t pid_ = -1;
  int to_shell_ = -1;
  int from_shell_ = -1;
  std::string answer_;
};

}  // namespace test_support
