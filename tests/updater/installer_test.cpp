#include "updater/linux/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

#include "core/log.h"
#include "support/child_test.h"
#include "support/files.h"
#include "support/release_package.h"
#include "support/temp_home.h"
#include "support/unprivileged.h"
#include "updater/linux/installation.h"

namespace {

namespace fs = std::filesystem;
using test_support::ArchiveEntry;
using test_support::make_package;
using test_support::open_bytes;
using test_support::release_files;
using test_support::running_release_files;
using test_support::TestInstallation;
using Strings = std::vector<std::string>;

// A program of an installed tree that runs until the test stops it.
class RunningProgram {
 public:
  explicit RunningProgram(const fs::path& program) {
    std::string path = program.string();
    std::string seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    // posix_spawn returns once the child runs the program.
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, nullptr) != 0) pid_ = -1;
    exe_at_start_ = exe();
  }
  ~RunningProgram() { stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Its program file as /proc shows it; "... (deleted)" once the file is gone.
  std::string exe() const {
    std::error_code error;
    return fs::read_symlink(fmt::format("/proc/{}/exe", pid_), error).string();
  }
  const std::string& exe_at_start() const { return exe_at_start_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string exe_at_start_;
};

// What the command prints, its error output included, and whether it succeeded.
std::pair<bool, std::string> run_command(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {false, "popen failed"};
  std::string output;
  char buffer[256];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  return {::pclose(pipe) == 0, output};
}

errors::Result<updater::Release> install(const TestInstallation& installed, const std::string& package,
                                         const updater::InstallOptions& options = {}) {
  auto fd = open_bytes(package);
  return updater::install_package(installed.installation(), fd.get(), options);
}

// The package put in place by the tool scripts/install runs: whether it succeeded, and what it printed.
std::pair<bool, std::string> install_by_hand(const updater::Installation& installation, const std::string& package) {
  auto file = installation.prefix() / "package.tar.gz";
  test_support::write_file(file, package);
  return run_command(fmt::format("'{}' --prefix '{}' '{}'", TARNWICK_INSTALL_RELEASE, installation.prefix().string(),
                                 file.string()));
}

// The release that starts next time is 1.0.21, whole, and nothing else was left behind.
void expect_only_the_old_release(const TestInstallation& installed, const std::string& context) {
  EXPECT_EQ(installed.current_target(), "versions/1.0.21") << context;
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.21\n") << context;
  EXPECT_EQ(installed.releases(), Strings{"1.0.21"}) << context;
}

TEST(InstallerTest, ANewReleaseGetsItsOwnDirectoryAndBecomesCurrent) {
  TestInstallation installed("1.0.21");
  EXPECT_EQ(installed.current_target(), "versions/1.0.21");
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.21\n");

  auto release = install(installed, make_package(release_files("1.0.22")), {.expected_version = "1.0.22"});
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->version, "1.0.22");
  EXPECT_EQ(release->platform, "linux-x86_64");
  EXPECT_EQ(installed.current_target(), "versions/1.0.22");
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
  EXPECT_EQ(test_support::read_file(updater::Installation::icon_in(installed.installation().current_link())),
            release_files("1.0.22").at("share/icons/tarnwick.svg"));
  // The one before stays, whole.
  EXPECT_EQ(installed.releases(), (Strings{"1.0.21", "1.0.22"}));
  EXPECT_EQ(test_support::run_program(installed.installation().version_dir("1.0.21") / "bin" / "tarnwick"),
            "tarnwick 1.0.21\n");
}

TEST(InstallerTest, OlderReleasesGoButTheOneBeforeAndTheRunningOneStay) {
  TestInstallation installed({running_release_files("1.0.21")});
  RunningProgram running(installed.installation().version_dir("1.0.21") / "bin" / "tarnwick");
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.22"))));
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.23"))));
  EXPECT_EQ(installed.releases(), (Strings{"1.0.21", "1.0.22", "1.0.23"}));
  running.stop();
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.24"))));
  EXPECT_EQ(installed.releases(), (Strings{"1.0.23", "1.0.24"}));
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.24\n");
}

TEST(InstallerTest, AnotherBuildOfAnInstalledVersionGoesBesideItAndBecomesCurrent) {
  TestInstallation installed("1.0.21");
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.22"))));
  auto rebuilt = release_files("1.0.22");
  rebuilt["bin/tarnwick"] = "#!/bin/sh\necho rebuilt\n";
  rebuilt.erase("share/icons/tarnwick.svg");
  auto release = install(installed, make_package(rebuilt));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->directory, "1.0.22~2");
  EXPECT_EQ(installed.current_target(), "versions/1.0.22~2");
  EXPECT_EQ(installed.run_current(), "rebuilt\n");
  EXPECT_FALSE(std::filesystem::exists(updater::Installation::icon_in(installed.installation().current_link())));
  // The build before stays whole.
  EXPECT_EQ(installed.releases(), (Strings{"1.0.22", "1.0.22~2"}));
  EXPECT_EQ(test_support::run_program(installed.installation().version_dir("1.0.22") / "bin" / "tarnwick"),
            "tarnwick 1.0.22\n");

  // The same build again is the one there: kept, nothing new.
  release = install(installed, make_package(rebuilt));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->directory, "1.0.22~2");
  EXPECT_EQ(installed.releases(), (Strings{"1.0.22", "1.0.22~2"}));
  // And the first build again is the first one there.
  release = install(installed, make_package(release_files("1.0.22")));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->directory, "1.0.22");
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
}

TEST(InstallerTest, AFaultyPackageLeavesTheCurrentReleaseWhole) {
  TestInstallation installed("1.0.21");
  std::string good = make_package(release_files("1.0.22"));
  auto without = [](std::string_view name) {
    auto files = release_files("1.0.22");
    files.erase(std::string(name));
    return make_package(files);
  };
  auto with = [](std::string_view name, std::string_view contents) {
    auto files = release_files("1.0.22");
    files[std::string(name)] = contents;
    return make_package(files);
  };
  struct Case {
    const char* name;
    std::string package;
    std::string error;
  } cases[] = {
      {"not a package", "plain text, not a gzip tar", "Install failed: the package could not be unpacked ("},
      {"cut short", good.substr(0, good.size() / 2), "Install failed: the package could not be unpacked ("},
      {"empty", "", "Install failed: the package could not be unpacked"},
      {"no release.json", without("release.json"), "Install failed: the package has no release.json"},
      {"release.json not JSON", with("release.json", "1.0.22"),
       "Install failed: the package's release.json does not name its version and platform"},
      {"version that is a path", with("release.json", R"({"version":"../../escape","platform":"linux-x86_64"})"),
       "Install failed: invalid version \"../../escape\""},
      {"another platform", make_package(release_files("1.0.22", "darwin-aarch64")),
       "Install failed: the package is for darwin-aarch64, not linux-x86_64"},
      {"another version than offered", make_package(release_files("1.0.23")),
       "Install failed: the package holds version 1.0.23, not the 1.0.22 that was offered"},
      {"no program", without("bin/tarnwick"), "Install failed: the package holds no bin/tarnwick program"},
  };
  for (const auto& c : cases) {
    auto release = install(installed, c.package, {.expected_version = "1.0.22"});
    ASSERT_FALSE(release) << c.name;
    EXPECT_TRUE(release.error().message.starts_with(c.error)) << c.name << ": " << release.error().message;
    expect_only_the_old_release(installed, c.name);
  }
  // The good package still goes in afterwards.
  ASSERT_TRUE(install(installed, good, {.expected_version = "1.0.22"}));
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
}

TEST(InstallerTest, AnInstallInterruptedBeforeTheSwapLeavesTheOldReleaseCurrent) {
  TestInstallation installed("1.0.21");
  std::string package = make_package(release_files("1.0.22"));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies the way a power cut or a kill would end it: at once.
    auto fd = open_bytes(package);
    (void)updater::install_package(installed.installation(), fd.get(),
                                   {.before_swap = [] { ::raise(SIGKILL); }});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the install went past the swap";

  EXPECT_EQ(installed.current_target(), "versions/1.0.21");
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.21\n");
  // The next install finishes the job and clears what was left.
  auto release = install(installed, package, {.expected_version = "1.0.22"});
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
  EXPECT_EQ(installed.releases(), (Strings{"1.0.21", "1.0.22"}));
}

TEST(InstallerTest, LeftoversOfAnInterruptedUnpackAreClearedByTheNextInstall) {
  TestInstallation installed("1.0.21");
  const auto& installation = installed.installation();
  std::filesystem::create_directories(installation.versions_dir() / ".staging" / "bin");
  test_support::write_file(installation.versions_dir() / ".staging" / "bin" / "tarnwick", "half");
  std::filesystem::create_directory_symlink("versions/nothing", installation.root() / ".current-new");
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.22"))));
  EXPECT_EQ(installed.releases(), (Strings{"1.0.21", "1.0.22"}));
  EXPECT_FALSE(std::filesystem::exists(installation.root() / ".current-new"));
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
}

TEST(InstallerTest, OneInstallAtATime) {
  TestInstallation installed("1.0.21");
  // Someone else holds the install lock (flock: another open of the file
  // conflicts as another process's would).
  file_io::UniqueFd lock(::open((installed.installation().root() / ".install-lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  auto release = install(installed, make_package(release_files("1.0.22")));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message, "Another install of Tarnwick is running");
  expect_only_the_old_release(installed, "locked");

  ::flock(lock.get(), LOCK_UN);
  EXPECT_TRUE(install(installed, make_package(release_files("1.0.22"))));
}

// A `current` that is no link is refused by an update, as `current` that
// leads to no release is; scripts/install tries the swap, which fails there.
TEST(InstallerTest, AFailedSwapSaysWhyAndLeavesNoNewLink) {
  TestInstallation installed("1.0.21");
  // Where the link should be, a directory that no rename may replace.
  const auto& installation = installed.installation();
  fs::remove(installation.current_link());
  fs::create_directories(installation.current_link() / "kept");
  auto release = install(installed, make_package(release_files("1.0.22")), {.expected_version = "1.0.22"});
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message, fmt::format("Install failed: {} is no link to a release in {}",
                                                 installation.current_link().string(),
                                                 installation.versions_dir().string()));
  EXPECT_EQ(installed.releases(), Strings{"1.0.21"});

  release = install(installed, make_package(release_files("1.0.22")), {.allow_older = true});
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message, "Install failed: cannot switch to the new release: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(installation.current_link() / "kept"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(installation.root() / ".current-new")));
  // The release this install made goes again; the one there before stays.
  EXPECT_EQ(installed.releases(), Strings{"1.0.21"});
}

// Whatever is found at the names the installer keeps beside `current` (left
// by an install that was cut off, or put there by hand: a directory with
// files and a link in it, a file, a link) is removed, never followed, and
// stands in no install's way; each install goes in and strands nothing.
TEST(InstallerTest, WhatIsAtTheInstallersOwnNamesIsRemovedAndBlocksNoInstall) {
  const fs::path outside = test_support::make_temp_dir("tarnwick-outside-");
  test_support::write_file(outside / "secret", "secret");
  auto directory_tree = [&](const fs::path& at) {
    fs::create_directories(at / "sub");
    test_support::write_file(at / "file", "left");
    test_support::write_file(at / "sub" / "file", "left");
    fs::create_directory_symlink(outside, at / "sub" / "outside");
  };
  auto file = [](const fs::path& at) { test_support::write_file(at, "left"); };
  auto link_to_outside = [&](const fs::path& at) { fs::create_directory_symlink(outside, at); };
  auto link_to_outside_file = [&](const fs::path& at) { fs::create_symlink(outside / "secret", at); };
  struct Case {
    const char* name;
    const char* at;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a directory at the new link's name", ".current-new", directory_tree},
      {"a file at the new link's name", ".current-new", file},
      {"a link at the new link's name", ".current-new", link_to_outside},
      {"a directory at the install lock's name", ".install-lock", directory_tree},
      {"a link at the install lock's name", ".install-lock", link_to_outside_file},
  };
  for (const auto& c : cases) {
    TestInstallation installed("1.0.21");
    const auto& installation = installed.installation();
    for (const char* version : {"1.0.22", "1.0.23"}) {
      std::error_code ignored;
      fs::remove(installation.root() / c.at, ignored);  // the lock the install before left
      c.plant(installation.root() / c.at);
      auto release = install(installed, make_package(release_files(version)), {.expected_version = version});
      ASSERT_TRUE(release) << c.name << ", " << version << ": " << release.error().message;
      EXPECT_EQ(installed.current_target(), fs::path("versions") / version) << c.name;
      EXPECT_EQ(installed.run_current(), fmt::format("tarnwick {}\n", version)) << c.name;
      auto left = fs::symlink_status(installation.root() / c.at);
      EXPECT_TRUE(c.at == std::string_view(".install-lock") ? fs::is_regular_file(left) : !fs::exists(left))
          << c.name << ", " << version;
      EXPECT_EQ(test_support::list_dir(outside), Strings{"secret"}) << c.name;
      EXPECT_EQ(test_support::read_file(outside / "secret"), "secret") << c.name;
    }
    EXPECT_EQ(installed.releases(), (Strings{"1.0.22", "1.0.23"})) << c.name;
  }
  fs::remove_all(outside);
}

// A folder under versions/ that cannot be removed is named in the log as an
// excerpt: whatever its name holds, it fakes no line of the log. Tried as
// nobody, since root removes any folder.
TEST(InstallerTest, AFolderThatCannotBeRemovedIsNamedOnOneLogLine) {
  if (!test_support::became_unprivileged() && ::geteuid() == 0) {
    EXPECT_EQ(test_support::run_unprivileged_in_child("InstallerTest.AFolderThatCannotBeRemovedIsNamedOnOneLogLine"), 0)
        << "the unprivileged run failed";
    return;
  }
  TestInstallation installed("1.0.21");
  const std::string name = "1.0.19\n[updater] installed 9.9.9 \x1b[31m\u202Eok";
  const fs::path locked = installed.installation().versions_dir() / name / "locked";
  fs::create_directories(locked);
  test_support::write_file(locked / "file", "kept");
  fs::permissions(locked, fs::perms(0555));
  Strings logged;
  auto release = [&] {
    logging::ScopedSink sink{[&](std::string_view line) { logged.emplace_back(line); }};
    return install(installed, make_package(release_files("1.0.22")));
  }();
  fs::permissions(locked, fs::perms(0755));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(logged, Strings{"[updater] could not remove the old release 1.0.19\\u{000A}[updater] installed 9.9.9 "
                            "\\u{001B}[31m\\u{202E}ok: Permission denied (os error 13)"});
}

// The install's folders are the user's choice: said in the log when
// `current` is no link to a release, they are excerpts too.
TEST(InstallerTest, ACurrentThatIsNoLinkIsNamedOnOneLine) {
  const fs::path prefix = test_support::make_temp_dir("tarnwick-prefix-") / "home\n[updater] forged";
  const updater::Installation installation(prefix);
  fs::create_directories(installation.root());
  test_support::write_file(installation.current_link(), "not a link");
  auto installed = updater::installed_version(installation);
  ASSERT_FALSE(installed);
  const std::string root = (prefix.parent_path() / "home\\u{000A}[updater] forged" / "lib" / "tarnwick").string();
  EXPECT_EQ(installed.error().message, root + "/current is no link to a release in " + root + "/versions");
  fs::remove_all(prefix.parent_path());
}

// A swap the disk does not confirm (its fsync fails) has taken effect all the
// same: the new release starts from now on, and the install says so instead
// of calling itself failed. Nothing goes back, and no release is removed
// while the disk answers so.
TEST(InstallerTest, ASwapTheDiskDoesNotConfirmIsInEffectAndSaidAsIs) {
  TestInstallation installed({release_files("1.0.20"), release_files("1.0.21")});
  auto failing_disk = [](int) {
    errno = EIO;
    return -1;
  };
  auto release = install(installed, make_package(release_files("1.0.22")),
                         {.expected_version = "1.0.22", .sync_swap = failing_disk});
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->unconfirmed, "Tarnwick 1.0.22 is installed and starts from now on, but the disk did not "
                                  "confirm the switch to it: Input/output error (os error 5)");
  EXPECT_EQ(installed.current_target(), "versions/1.0.22");
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
  EXPECT_EQ(installed.releases(), (Strings{"1.0.20", "1.0.21", "1.0.22"}));

  // The next install that the disk confirms tidies up as usual.
  release = install(installed, make_package(release_files("1.0.23")));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_FALSE(release->unconfirmed);
  EXPECT_EQ(installed.releases(), (Strings{"1.0.22", "1.0.23"}));
}

// A package that nests directories far deeper than a release (three levels)
// is refused as it is read, before anything is made for the deep entry: at
// the first entry deeper than 16 levels. It blocks nothing afterwards.
TEST(InstallerTest, ADeepPackageIsRefusedAsItIsReadAndTheNextInstallGoesIn) {
  TestInstallation installed("1.0.21");
  using Kind = ArchiveEntry::Kind;
  std::vector<ArchiveEntry> entries = {
      {.name = "./", .kind = Kind::directory, .mode = 0755},
      {.name = "./release.json", .contents = R"({"version":"1.0.22","platform":"linux-x86_64"})"},
      {.name = "./bin/", .kind = Kind::directory, .mode = 0755},
      {.name = "./bin/tarnwick", .contents = "#!/bin/sh\necho tarnwick 1.0.22\n", .mode = 0755},
  };
  std::string name = "./share/";
  for (int level = 0; level < 1'100; ++level, name += "d/") {
    entries.push_back({.name = name, .kind = Kind::directory, .mode = 0755});
  }
  auto release = install(installed, test_support::make_archive(entries), {.expected_version = "1.0.22"});
  ASSERT_FALSE(release);
  std::string deepest_allowed = "./share/";
  for (int level = 0; level < 15; ++level) deepest_allowed += "d/";
  EXPECT_EQ(release.error().message,
            fmt::format("Install failed: the package holds \"{}d/\", deeper than 16 levels", deepest_allowed));
  expect_only_the_old_release(installed, "deep");

  ASSERT_TRUE(install(installed, make_package(release_files("1.0.22")), {.expected_version = "1.0.22"}));
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
}

// What interrupted installs of any kind left beside the releases, at the
// usual limit of open files and below: a staging directory of an older
// installer 1,100 levels deep, one of this installer's, and links planted at
// the installer's own names. The next install removes them, also when it puts
// in the very build that is there (which removes no old release), and goes
// in; a link is removed itself, and what it leads to stays as it was.
TEST(InstallerTest, LeftoversNeverBlockTheNextInstallWhateverTheirDepth) {
  TestInstallation installed("1.0.21");
  const auto& installation = installed.installation();
  const fs::path outside = test_support::make_temp_dir("tarnwick-outside-");
  test_support::write_file(outside / "secret", "secret");

  {
    // Made a level at a time, as an unpack would: no path is ever that long.
    ASSERT_EQ(::mkdir((installation.versions_dir() / ".staging").c_str(), 0755), 0);
    file_io::UniqueFd level(::open((installation.versions_dir() / ".staging").c_str(), O_RDONLY | O_DIRECTORY));
    for (int depth = 0; depth < 1'100 && level; ++depth) {
      ASSERT_EQ(::mkdirat(level.get(), "d", 0755), 0);
      level = file_io::UniqueFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY));
    }
    ASSERT_TRUE(level);
    file_io::UniqueFd file(::openat(level.get(), "half", O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_TRUE(file);
  }
  fs::create_directories(installation.versions_dir() / ".staging-Ab12Cd" / "bin");
  test_support::write_file(installation.versions_dir() / ".staging-Ab12Cd" / "bin" / "tarnwick", "half");
  fs::create_directory_symlink(outside, installation.versions_dir() / ".staging-Ab12Cd" / "bin" / "outside");
  fs::create_directory_symlink(outside, installation.versions_dir() / ".staging-L1nked");
  fs::create_directory_symlink(outside, installation.root() / ".current-new");

  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const struct rlimit usual = limit;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  auto again = install(installed, make_package(release_files("1.0.21")));
  const Strings after_again = installed.releases();
  auto release = install(installed, make_package(release_files("1.0.22")));
  ::setrlimit(RLIMIT_NOFILE, &usual);

  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->directory, "1.0.21");
  EXPECT_EQ(after_again, Strings{"1.0.21"});
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(installed.releases(), (Strings{"1.0.21", "1.0.22"}));
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n");
  EXPECT_EQ(fs::status(installation.version_dir("1.0.22")).permissions(), fs::perms(0755));
  EXPECT_EQ(test_support::list_dir(outside), Strings{"secret"});
  EXPECT_EQ(test_support::read_file(outside / "secret"), "secret");
  fs::remove_all(outside);
}

// A disk that fills while a package is unpacked is named, with the folder,
// and not blamed on the package; nothing of the unpack stays. The disk is a
// small tmpfs, mounted in a mount namespace of a child's own, so it goes with
// the child however the test ends.
TEST(InstallerTest, AFullDiskWhileUnpackingNamesTheDiskAndTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a full disk is a small tmpfs, which only root can mount (CI runs as root)";
  if (!test_support::in_child_test()) {
    EXPECT_EQ(test_support::run_test_in_child("InstallerTest.AFullDiskWhileUnpackingNamesTheDiskAndTheFolder"), 0);
    return;
  }
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const fs::path disk = test_support::make_temp_dir("tarnwick-full-disk-");
  ASSERT_EQ(::mount("tarnwick-full", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
  updater::Installation installation(disk / "prefix");
  auto fd = open_bytes(make_package(release_files("1.0.21")));
  ASSERT_TRUE(updater::install_package(installation, fd.get()));

  auto files = release_files("1.0.22");
  files["share/noise"] = std::string(2 << 20, '\0');  // twice the disk, a few kilobytes packed
  fd = open_bytes(make_package(files));
  auto release = updater::install_package(installation, fd.get(), {.expected_version = "1.0.22"});
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message,
            fmt::format("Install failed: no space left on the disk of {} while unpacking ./share/noise",
                        installation.versions_dir().string()));
  EXPECT_EQ(fs::read_symlink(installation.current_link()), "versions/1.0.21");
  EXPECT_EQ(test_support::list_dir(installation.versions_dir()), Strings{"1.0.21"});
  ::umount2(disk.c_str(), MNT_DETACH);
  fs::remove(disk);
}

// An update never takes `current` back to an older version: not when a
// running 1.0.21 installs the 1.0.22 it was offered after scripts/install put
// 1.0.23 in place. scripts/install itself may: an older version by hand is
// the user's choice.
TEST(InstallerTest, AnUpdateNeverTakesCurrentBackToAnOlderVersion) {
  enum class Caller { updater, install_script };
  struct Case {
    const char* name;
    std::string current;  // installed after 1.0.21, which runs
    std::string package;
    Caller caller;
    std::optional<std::string> error;
    std::string current_after;
  } cases[] = {
      {"an older update", "1.0.23", "1.0.22", Caller::updater,
       "Install failed: the installed version 1.0.23 is newer than 1.0.22", "1.0.23"},
      {"an older update while another build is current", "1.0.23~2", "1.0.22", Caller::updater,
       "Install failed: the installed version 1.0.23 is newer than 1.0.22", "1.0.23~2"},
      {"the version installed, by the updater", "1.0.23", "1.0.23", Caller::updater, std::nullopt, "1.0.23"},
      {"a newer update", "1.0.23", "1.0.24", Caller::updater, std::nullopt, "1.0.24"},
      {"an older version by scripts/install", "1.0.23", "1.0.22", Caller::install_script, std::nullopt, "1.0.22"},
  };
  for (const auto& c : cases) {
    TestInstallation installed({running_release_files("1.0.21")});
    const auto& installation = installed.installation();
    RunningProgram running(installation.version_dir("1.0.21") / "bin" / "tarnwick");
    std::string version = c.current.substr(0, c.current.find('~'));
    ASSERT_TRUE(install(installed, make_package(running_release_files(version))));
    if (c.current.ends_with("~2")) {
      ASSERT_TRUE(install(installed, make_package(running_release_files(version, "2"))));
    }
    ASSERT_EQ(installed.current_target(), fs::path("versions") / c.current) << c.name;
    auto before = installed.releases();

    std::string package = make_package(running_release_files(c.package));
    if (c.caller == Caller::updater) {
      auto release = install(installed, package, {.expected_version = c.package});
      if (c.error) {
        ASSERT_FALSE(release) << c.name;
        EXPECT_EQ(release.error().message, *c.error) << c.name;
        EXPECT_EQ(installed.releases(), before) << c.name << ": nothing new stays";
      } else {
        ASSERT_TRUE(release) << c.name << ": " << release.error().message;
      }
    } else {
      auto [ok, output] = install_by_hand(installation, package);
      ASSERT_TRUE(ok) << c.name << ": " << output;
    }
    EXPECT_EQ(installed.current_target(), fs::path("versions") / c.current_after) << c.name;
    EXPECT_EQ(running.exe(), running.exe_at_start()) << c.name;
  }
}

// `current` written by hand, in the forms a shell's tab completion or a
// user's `ln -s` give it, while 1.0.21 and 1.0.23 are installed. A form that
// leads to versions/1.0.23, the way the system follows it when the launcher
// starts, counts as 1.0.23: no update goes back from it, and no install
// removes it. One that leads to no release directory in versions/ is named:
// an update refuses it, and scripts/install (the user's own choice) puts its
// release in its place and removes no release.
TEST(InstallerTest, AHandWrittenCurrentIsFollowedAsTheSystemFollowsIt) {
  const fs::path elsewhere = test_support::make_temp_dir("tarnwick-elsewhere-");
  enum class Caller { updater, install_script };
  struct Case {
    const char* name;
    std::function<fs::path(const updater::Installation&)> write;  // what `current` holds
    bool leads_to_1_0_23;
  } cases[] = {
      {"a trailing slash", [](auto&) { return fs::path("versions/1.0.23/"); }, true},
      {"a trailing \"/.\"", [](auto&) { return fs::path("versions/1.0.23/."); }, true},
      {"a way through \"..\"", [](auto&) { return fs::path("versions/1.0.21/../1.0.23"); }, true},
      {"absolute", [](auto& at) { return at.version_dir("1.0.23"); }, true},
      {"absolute, with a trailing slash", [](auto& at) { return fs::path(at.version_dir("1.0.23").string() + "/"); },
       true},
      {"a link to a link",
       [](auto& at) {
         fs::create_directory_symlink("versions/1.0.23", at.root() / "by-hand");
         return fs::path("by-hand");
       },
       true},
      {"an absolute link to an absolute link elsewhere",
       [&](auto& at) {
         fs::create_directory_symlink(at.version_dir("1.0.23"), elsewhere / "release");
         return elsewhere / "release";
       },
       true},
      {"nowhere", [](auto&) { return fs::path("versions/1.0.99"); }, false},
      {"a copy of a release outside versions/",
       [&](auto&) {
         fs::create_directories(elsewhere / "1.0.23" / "bin");
         test_support::write_file(elsewhere / "1.0.23" / "bin" / "tarnwick", "#!/bin/sh\necho tarnwick 1.0.23\n");
         return elsewhere / "1.0.23";
       },
       false},
      {"a folder inside a release", [](auto&) { return fs::path("versions/1.0.23/bin/"); }, false},
      {"versions/ itself", [](auto&) { return fs::path("versions/"); }, false},
      {"itself", [](auto&) { return fs::path("current"); }, false},
  };
  for (const auto& c : cases) {
    for (auto [caller, package] : {std::pair{Caller::updater, "1.0.22"}, std::pair{Caller::updater, "1.0.24"},
                                   std::pair{Caller::install_script, "1.0.22"}}) {
      const std::string context = fmt::format("{}, {} by {}", c.name, package,
                                              caller == Caller::updater ? "the updater" : "scripts/install");
      fs::remove_all(elsewhere);
      fs::create_directories(elsewhere);
      TestInstallation installed({release_files("1.0.21"), release_files("1.0.23")});
      const auto& installation = installed.installation();
      const fs::path target = c.write(installation);
      installed.write_current(target);
      const std::string unknown =
          fmt::format("{} leads to \"{}\", which is no release in {}", installation.current_link().string(),
                      target.string(), installation.versions_dir().string());

      auto version = updater::installed_version(installation);
      if (c.leads_to_1_0_23) {
        ASSERT_TRUE(version && *version) << context << ": " << (version ? "none" : version.error().message);
        EXPECT_EQ((*version)->text, "1.0.23") << context;
        EXPECT_EQ((*version)->directory, "1.0.23") << context;
      } else {
        ASSERT_FALSE(version) << context;
        EXPECT_EQ(version.error().message, unknown) << context;
      }

      std::string path_after = target.string();
      Strings releases_after = {"1.0.21", "1.0.23"};
      std::string_view package_version = package;
      if (caller == Caller::updater) {
        auto release = install(installed, make_package(release_files(package)), {.expected_version = package});
        if (!c.leads_to_1_0_23) {
          ASSERT_FALSE(release) << context;
          EXPECT_EQ(release.error().message, "Install failed: " + unknown) << context;
        } else if (package_version == "1.0.22") {
          ASSERT_FALSE(release) << context;
          EXPECT_EQ(release.error().message, "Install failed: the installed version 1.0.23 is newer than 1.0.22")
              << context;
        } else {
          ASSERT_TRUE(release) << context << ": " << release.error().message;
          path_after = "versions/1.0.24";
          releases_after = {"1.0.23", "1.0.24"};
        }
      } else {
        auto [ok, output] = install_by_hand(installation, make_package(release_files(package)));
        ASSERT_TRUE(ok) << context << ": " << output;
        path_after = "versions/1.0.22";
        if (c.leads_to_1_0_23) {
          releases_after = {"1.0.22", "1.0.23"};
        } else {
          releases_after = {"1.0.21", "1.0.22", "1.0.23"};
          EXPECT_NE(output.find(unknown), std::string::npos) << context << ": " << output;
        }
      }
      EXPECT_EQ(installed.current_target(), path_after) << context;
      EXPECT_EQ(installed.releases(), releases_after) << context;
      EXPECT_EQ(test_support::run_program(installation.version_dir("1.0.23") / "bin" / "tarnwick"),
                "tarnwick 1.0.23\n")
          << context;
    }
  }
  fs::remove_all(elsewhere);
}

TEST(InstallerTest, ReleaseJsonIsReadAsOutsideText) {
  TestInstallation installed("1.0.21");
  auto with_release_json = [](std::string text) {
    auto files = release_files("1.0.22");
    files["release.json"] = std::move(text);
    return make_package(files);
  };
  struct Case {
    const char* name;
    std::string package;
    const char* error;
  } cases[] = {
      {"nested 30,000 levels deep",
       with_release_json(R"({"version":"1.0.22","platform":"linux-x86_64","x":)" + std::string(30'000, '[') +
                         std::string(30'000, ']') + "}"),
       "Install failed: the package's release.json does not name its version and platform"},
      {"larger than 64 KiB",
       with_release_json(R"({"version":"1.0.22","platform":"linux-x86_64","x":")" + std::string(70'000, 'x') + "\"}"),
       "Install failed: the package's release.json is too large"},
  };
  for (const auto& c : cases) {
    auto release = install(installed, c.package);
    ASSERT_FALSE(release) << c.name;
    EXPECT_EQ(release.error().message, c.error) << c.name;
    expect_only_the_old_release(installed, c.name);
  }
}

// A real program runs from the installed tree while a package is installed,
// by the updater (in its process, the offered version named) or by
// scripts/install (its install_release program). Whatever the versions, the
// running program's file stays where it is, whole.
TEST(InstallerTest, TheReleaseARunningProgramUsesIsNeverRemovedOrReplaced) {
  enum class Caller { updater, install_script };
  struct Build {
    std::string version;
    std::string build = "1";
  };
  struct Case {
    const char* name;
    std::vector<Build> present;  // installed in this order
    std::string current;         // the directory `current` names
    std::optional<std::string> running;
    Build package;
    Caller caller;
    std::string current_after;
    Strings releases_after;
  } cases[] = {
      {"the running version again, the same build, by scripts/install", {{"1.0.21"}}, "1.0.21", "1.0.21",
       {"1.0.21"}, Caller::install_script, "1.0.21", {"1.0.21"}},
      {"the running version again, another build, by scripts/install", {{"1.0.21"}}, "1.0.21", "1.0.21",
       {"1.0.21", "2"}, Caller::install_script, "1.0.21~2", {"1.0.21", "1.0.21~2"}},
      {"another build of the current version while nothing runs", {{"1.0.21"}}, "1.0.21", std::nullopt,
       {"1.0.21", "2"}, Caller::install_script, "1.0.21~2", {"1.0.21", "1.0.21~2"}},
      {"a second running copy installs the update the first one installed", {{"1.0.21"}, {"1.0.22"}}, "1.0.22",
       "1.0.21", {"1.0.22"}, Caller::updater, "1.0.22", {"1.0.21", "1.0.22"}},
      {"the update while the version before the current one runs", {{"1.0.20"}, {"1.0.21"}}, "1.0.21", "1.0.20",
       {"1.0.22"}, Caller::updater, "1.0.22", {"1.0.20", "1.0.21", "1.0.22"}},
      {"the update while the current version runs", {{"1.0.20"}, {"1.0.21"}}, "1.0.21", "1.0.21", {"1.0.22"},
       Caller::updater, "1.0.22", {"1.0.21", "1.0.22"}},
      {"an older version by scripts/install", {{"1.0.21"}, {"1.0.22"}}, "1.0.22", "1.0.22", {"1.0.21"},
       Caller::install_script, "1.0.21", {"1.0.21", "1.0.22"}},
      {"another build of a running version that is not current", {{"1.0.21"}, {"1.0.22"}}, "1.0.21", "1.0.22",
       {"1.0.22", "2"}, Caller::install_script, "1.0.22~2", {"1.0.21", "1.0.22", "1.0.22~2"}},
  };
  for (const auto& c : cases) {
    std::vector<test_support::PackageFiles> present;
    for (const auto& build : c.present) present.push_back(running_release_files(build.version, build.build));
    TestInstallation installed(present);
    const auto& installation = installed.installation();
    installed.write_current(fs::path("versions") / c.current);
    std::optional<RunningProgram> running;
    if (c.running) running.emplace(installation.version_dir(*c.running) / "bin" / "tarnwick");
    if (running) {
      ASSERT_EQ(running->exe_at_start(), fs::canonical(installation.version_dir(*c.running) / "bin" / "tarnwick"))
          << c.name;
    }

    std::string package = make_package(running_release_files(c.package.version, c.package.build));
    if (c.caller == Caller::updater) {
      auto release = install(installed, package, {.expected_version = c.package.version});
      ASSERT_TRUE(release) << c.name << ": " << release.error().message;
    } else {
      auto [ok, output] = install_by_hand(installation, package);
      ASSERT_TRUE(ok) << c.name << ": " << output;
    }

    EXPECT_EQ(installed.current_target(), fs::path("versions") / c.current_after) << c.name;
    EXPECT_EQ(installed.releases(), c.releases_after) << c.name;
    const auto current = installation.current_link();
    EXPECT_EQ(test_support::read_file(current / "share" / "build"), c.package.build) << c.name;
    EXPECT_NE(test_support::read_file(current / "release.json").find("\"" + c.package.version + "\""),
              std::string::npos)
        << c.name;
    if (running) {
      EXPECT_EQ(running->exe(), running->exe_at_start()) << c.name << ": the running program's file went";
      EXPECT_TRUE(fs::is_regular_file(running->exe())) << c.name;
    }
    if (c.caller == Caller::install_script) {
      // Its launcher starts the release that is current now.
      auto restart = updater::restart_command(installation.version_dir(c.current) / "bin" / "tarnwick", {});
      ASSERT_TRUE(restart) << c.name << ": " << restart.error().message;
      EXPECT_EQ(fs::canonical(restart->program), fs::canonical(current / "bin" / "tarnwick")) << c.name;
    }
  }
}

// Packages that hold what no release holds, unpacked with TAR_OPTIONS in the
// environment (a tar program would obey it): each is refused, or its modes
// and owners are not taken, and nothing is written outside the release.
class InstallerArchiveTest : public testing::Test {
 protected:
  // The table, as the user this process runs as.
  static void run_table();
};

void InstallerArchiveTest::run_table() {
  struct ScopedTarOptions {
    ScopedTarOptions() { ::setenv("TAR_OPTIONS", "--absolute-names --same-permissions --same-owner --overwrite", 1); }
    ~ScopedTarOptions() { ::unsetenv("TAR_OPTIONS"); }
  } tar_options;
  const fs::path outside = test_support::make_temp_dir("tarnwick-outside-");
  test_support::write_file(outside / "secret", "secret");
  using Kind = ArchiveEntry::Kind;
  auto release = [](std::vector<ArchiveEntry> extra, std::vector<std::string> without = {}) {
    std::vector<ArchiveEntry> entries = {
        {.name = "./", .kind = Kind::directory, .mode = 0755},
        {.name = "./release.json", .contents = R"({"version":"1.0.22","platform":"linux-x86_64"})"},
        {.name = "./bin/", .kind = Kind::directory, .mode = 0755},
        {.name = "./bin/tarnwick", .contents = "#!/bin/sh\necho tarnwick 1.0.22\n", .mode = 0755},
        {.name = "./share/", .kind = Kind::directory, .mode = 0755},
    };
    std::erase_if(entries, [&](const ArchiveEntry& entry) { return std::ranges::find(without, entry.name) != without.end(); });
    entries.insert(entries.end(), extra.begin(), extra.end());
    return test_support::make_archive(entries);
  };
  const std::string out = outside.string();
  struct Case {
    const char* name;
    std::string package;
    const char* error;  // none: installed, neutralised
    updater::UnpackLimits limits = {};
  } cases[] = {
      {"a symbolic link for bin",
       release({{.name = "./bin", .kind = Kind::symlink, .contents = out},
                {.name = "./bin/tarnwick", .contents = "#!/bin/sh\necho outside\n", .mode = 0755}},
               {"./bin/", "./bin/tarnwick"}),
       "Install failed: the package holds \"./bin\", which is a symbolic link"},
      {"a link to an outside file", release({{.name = "./share/icon.svg", .kind = Kind::symlink, .contents = out + "/secret"}}),
       "Install failed: the package holds \"./share/icon.svg\", which is a symbolic link"},
      {"a hard link to an outside file", release({{.name = "./share/icon.svg", .kind = Kind::hardlink, .contents = out + "/secret"}}),
       "Install failed: the package holds \"./share/icon.svg\", which is a hard link"},
      {"a device", release({{.name = "./share/null", .kind = Kind::character_device, .mode = 0666}}),
       "Install failed: the package holds \"./share/null\", which is a device"},
      {"a FIFO", release({{.name = "./share/pipe", .kind = Kind::fifo, .mode = 0666}}),
       "Install failed: the package holds \"./share/pipe\", which is a FIFO"},
      {"an absolute name", release({{.name = out + "/absolute", .contents = "written outside"}}),
       nullptr},  // the expected text names the directory; set below
      {"a name with ..", release({{.name = "../../../../outside-dotdot", .contents = "written outside"}}),
       "Install failed: the package holds \"../../../../outside-dotdot\", a name that leads out of the package"},
      {"more bytes than allowed", release({{.name = "./share/big", .contents = std::string(4096, 'b')}}),
       "Install failed: the package holds \"./share/big\", which makes the package larger than allowed",
       {.max_bytes = 1024}},
      {"more entries than allowed", release({{.name = "./share/one", .contents = "1"}}),
       "Install failed: the package holds more than 5 entries", {.max_entries = 5}},
      {"a name deeper than allowed", release({{.name = "./share/a/b/c/d", .contents = "deep"}}),
       "Install failed: the package holds \"./share/a/b/c/d\", deeper than 4 levels", {.max_depth = 4}},
      // Names in errors: cut to 200 characters, what could fake a line shown escaped.
      {"a long name", release({{.name = "./share/" + std::string(300, 'n'), .kind = Kind::symlink, .contents = out}}),
       nullptr},  // set below
      {"a name with control and bidirectional characters",
       release({{.name = "./share/evil\u202Etxt.exe\n\x1b[2K", .kind = Kind::symlink, .contents = out}}),
       "Install failed: the package holds \"./share/evil\\u{202E}txt.exe\\u{000A}\\u{001B}[2K\", which is a "
       "symbolic link"},
      {"a name no directory can have",
       release({{.name = "./share/" + std::string(300, 'n') + "/file", .contents = "x"}}), nullptr},  // set below
      // Neutralised: installed with plain modes and this user as owner.
      {"a setuid program", release({{.name = "./bin/tarnwick", .contents = "#!/bin/sh\necho tarnwick 1.0.22\n", .mode = 04755}},
                                   {"./bin/tarnwick"}),
       nullptr},
      {"a world-writable directory and file", release({{.name = "./share/open/", .kind = Kind::directory, .mode = 01777},
                                                       {.name = "./share/open/notes", .contents = "n", .mode = 06666}}),
       nullptr},
      {"files of another owner", release({{.name = "./share/owned", .contents = "o", .mode = 0600, .owner = 1234}}),
       nullptr},
  };
  const std::string absolute_error =
      fmt::format("Install failed: the package holds \"{}/absolute\", an absolute name", out);
  for (const auto& c : cases) {
    TestInstallation installed("1.0.21");
    const auto& installation = installed.installation();
    auto result = install(installed, c.package, {.expected_version = "1.0.22", .limits = c.limits});
    std::string_view name = c.name;
    std::optional<std::string> error = c.error ? std::optional<std::string>(c.error) : std::nullopt;
    if (name == "an absolute name") error = absolute_error;
    if (name == "a long name") {
      error = fmt::format("Install failed: the package holds \"./share/{}…\", which is a symbolic link",
                          std::string(199 - 8, 'n'));
    }
    if (name == "a name no directory can have") {
      error = fmt::format("Install failed: the package could not be unpacked (share/{}…: File name too long (os error 36))",
                          std::string(199 - 6, 'n'));
    }
    if (error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *error) << c.name;
      expect_only_the_old_release(installed, c.name);
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(installed.run_current(), "tarnwick 1.0.22\n") << c.name;
      // Every entry: a plain directory (0755) or file (0755 or 0644), this user's.
      for (const auto& entry : fs::recursive_directory_iterator(installation.version_dir("1.0.22"))) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        mode_t permissions = info.st_mode & 07777;
        if (S_ISDIR(info.st_mode)) {
          EXPECT_EQ(permissions, 0755u) << c.name << ": " << entry.path();
        } else {
          ASSERT_TRUE(S_ISREG(info.st_mode)) << c.name << ": " << entry.path();
          EXPECT_TRUE(permissions == 0755u || permissions == 0644u) << c.name << ": " << entry.path() << " "
                                                                     << std::oct << permissions;
        }
        EXPECT_EQ(info.st_uid, ::geteuid()) << c.name << ": " << entry.path();
      }
    }
    // Nothing outside the release: the outside directory as it was, nothing beside the releases.
    EXPECT_EQ(test_support::list_dir(outside), Strings{"secret"}) << c.name;
    EXPECT_EQ(test_support::read_file(outside / "secret"), "secret") << c.name;
    EXPECT_FALSE(fs::exists(installation.prefix() / "outside-dotdot")) << c.name;
    EXPECT_EQ(installed.releases(), error ? Strings{"1.0.21"} : (Strings{"1.0.21", "1.0.22"})) << c.name;
  }
  fs::remove_all(outside);
}

TEST_F(InstallerArchiveTest, EveryUnsafeEntryIsRefusedOrNeutralised) {
  if (test_support::became_unprivileged()) {
    // The unprivileged run, in a child the root run started.
    run_table();
    return;
  }
  run_table();
  if (::geteuid() != 0) {
    // Run unprivileged only: the run as root is CI's (it runs as root).
    std::cout << "[ NOTE     ] the archive table ran unprivileged only; as root it runs in CI\n";
    return;
  }
  // Root ran it above; now as an unprivileged user, in a child.
  EXPECT_EQ(test_support::run_unprivileged_in_child("InstallerArchiveTest.EveryUnsafeEntryIsRefusedOrNeutralised"), 0)
      << "the unprivileged run failed";
}

}  // namespace
