#include "updater/linux/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"
#include "support/release_package.h"

namespace {

using test_support::make_package;
using test_support::open_bytes;
using test_support::release_files;
using test_support::TestInstallation;
using Strings = std::vector<std::string>;

errors::Result<updater::Release> install(const TestInstallation& installed, const std::string& package,
                                         const updater::InstallOptions& options = {}) {
  auto fd = open_bytes(package);
  return updater::install_package(installed.installation(), fd.get(), options);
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
  TestInstallation installed("1.0.21");
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.22"))));
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.23")), {.keep = {"1.0.21"}}));
  EXPECT_EQ(installed.releases(), (Strings{"1.0.21", "1.0.22", "1.0.23"}));
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.24"))));
  EXPECT_EQ(installed.releases(), (Strings{"1.0.23", "1.0.24"}));
  EXPECT_EQ(installed.run_current(), "tarnwick 1.0.24\n");
}

TEST(InstallerTest, AReleaseOfAVersionInstalledBeforeReplacesItWhole) {
  TestInstallation installed("1.0.21");
  ASSERT_TRUE(install(installed, make_package(release_files("1.0.22"))));
  auto rebuilt = release_files("1.0.22");
  rebuilt["bin/tarnwick"] = "#!/bin/sh\necho rebuilt\n";
  rebuilt.erase("share/icons/tarnwick.svg");
  ASSERT_TRUE(install(installed, make_package(rebuilt)));
  EXPECT_EQ(installed.current_target(), "versions/1.0.22");
  EXPECT_EQ(installed.run_current(), "rebuilt\n");
  EXPECT_FALSE(std::filesystem::exists(updater::Installation::icon_in(installed.installation().current_link())));
  EXPECT_EQ(installed.releases(), (Strings{"1.0.21", "1.0.22"}));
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

}  // namespace
