// The data directory's lock, which tells a start whether another copy of
// the program (in any desktop session) runs on the same data directory.
#include "store/data_dir_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAnotherCopy = "another copy of Tarnwick runs on it (maybe in another desktop session)";

class DataDirLockTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir.parent_path()); }

  fs::path dir = test_support::make_temp_dir() / ".tarnwick";
};

// Another process, as a copy of the program in another desktop session
// holds the lock: taken at its start and shared, until it ends.
class OtherCopy {
 public:
  explicit OtherCopy(const fs::path& dir) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(hold_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      auto lock = data_dir::Lock::take(dir, 0ms);
      bool was_alone = lock.alone();
      lock.share();
      char told = was_alone ? 'a' : 'n';
      (void)!::write(ready[1], &told, 1);
      char ignored;
      (void)!::read(hold_[0], &ignored, 1);  // until the test lets it end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char told = 0;
    EXPECT_EQ(::read(ready[0], &told, 1), 1);
    ::close(ready[0]);
    alone_at_start = told == 'a';
  }
  ~OtherCopy() { end(SIGTERM); }

  // Ends it: SIGTERM lets it go as a quit does, SIGKILL as a crash.
  void end(int signal) {
    if (pid_ <= 0) return;
    if (signal != SIGTERM) ::kill(pid_, signal);
    ::close(hold_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool alone_at_start = false;

 private:
  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
};

TEST_F(DataDirLockTest, AStartIsAloneOnlyWhileNoOtherCopyRunsOnTheDataDirectory) {
  {
    auto first = data_dir::Lock::take(dir);
    EXPECT_TRUE(first.alone());
    EXPECT_EQ(first.why_not_alone(), "");
  }
  // Ended (its lock with it), whether by a quit or by a crash.
  for (int end : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(end);
    OtherCopy other(dir);
    EXPECT_TRUE(other.alone_at_start);
    auto beside = data_dir::Lock::take(dir);
    EXPECT_FALSE(beside.alone());
    EXPECT_EQ(beside.why_not_alone(), kAnotherCopy);
    // The copy that started beside still keeps a later start from being
    // alone once the first has ended.
    other.end(end);
    auto third = data_dir::Lock::take(dir);
    EXPECT_FALSE(third.alone());
    EXPECT_EQ(third.why_not_alone(), kAnotherCopy);
  }
  EXPECT_TRUE(data_dir::Lock::take(dir).alone());
}

TEST_F(DataDirLockTest, AStartWaitsForAnotherStartThatHoldsItAlone) {
  auto first = data_dir::Lock::take(dir);
  ASSERT_TRUE(first.alone());
  // Still clearing what was left: a start beside waits, and in the end is
  // neither alone nor holding the lock.
  auto started = std::chrono::steady_clock::now();
  auto impatient = data_dir::Lock::take(dir, 100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_FALSE(impatient.alone());
  EXPECT_EQ(impatient.why_not_alone(), "another copy of Tarnwick that is starting held " +
                                           (dir / "tarnwick.lock").string() + " alone for more than 0.1 s");
  // Done within the wait: the start beside shares it.
  std::jthread sharing([&] {
    std::this_thread::sleep_for(50ms);
    first.share();
  });
  auto beside = data_dir::Lock::take(dir, 5s);
  EXPECT_FALSE(beside.alone());
  EXPECT_EQ(beside.why_not_alone(), kAnotherCopy);
}

TEST_F(DataDirLockTest, ALockThatCannotBeTakenLeavesTheStartNotAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> arrange;
    std::string error;
  } cases[] = {
      {"a folder in its place", [](const fs::path& file) { fs::create_directory(file); },
       "Is a directory (os error 21)"},
      {"a link in its place", [](const fs::path& file) { fs::create_symlink(file.parent_path() / "elsewhere", file); },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "tarnwick.lock";
    fs::remove_all(file);
    c.arrange(file);
    auto lock = data_dir::Lock::take(dir);
    EXPECT_FALSE(lock.alone());
    EXPECT_EQ(lock.why_not_alone(), "cannot open " + file.string() + ": " + c.error);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  }
}

}  // namespace
