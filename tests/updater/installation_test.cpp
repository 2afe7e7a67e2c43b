/*
 * Checks how a program's path is traced to the installation it belongs to, and what a restart then
 * starts. A path inside a release directory leads to its installation, the installation to its
 * launcher, and the launcher becomes the program of the restart command; a path outside one stands
 * for itself. The tests change real files under an installation of their own, since the answers
 * depend on the disk as well as on the path.
 */
#include "updater/linux/installation.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/release_package.h"
#include "updater/linux/desktop_entry.h"

namespace {

namespace fs = std::filesystem;

TEST(InstallationTest, AProgramInsideAReleaseDirectoryBelongsToItsInstallation) {
  test_support::TestInstallation installed("1.0.21");
  const auto& installation = installed.installation();
  const fs::path prefix = installation.prefix();
  // The path must have the form prefix/lib/tarnwick/versions/VERSION/bin/tarnwick. The way through
  // `current` is refused although it leads to the same program, so a caller has to pass the
  // resolved path.
  struct Case {
    fs::path program;
    bool installed;
  } cases[] = {
      {prefix / "lib/tarnwick/versions/1.0.21/bin/tarnwick", true},
      {prefix / "lib/tarnwick/versions/1.0.22-beta/bin/tarnwick", true},  // shape is enough
      {prefix / "lib/tarnwick/versions/1.0.21/bin/other", false},
      {prefix / "lib/tarnwick/versions/1.0.21/tarnwick", false},
      {prefix / "lib/tarnwick/current/bin/tarnwick", false},
      {prefix / "lib/other/versions/1.0.21/bin/tarnwick", false},
      {prefix / "build/run/src/app/tarnwick", false},  // a copy run from its source tree
      {"/tarnwick", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto found = updater::installation_of(c.program);
    EXPECT_EQ(found.has_value(), c.installed) << c.program;
    if (found) {
      EXPECT_EQ(*found, installation) << c.program;
    }
  }
  // Without its `current` link it is no installation.
  fs::remove(installation.current_link());
  // This same path was accepted in the first case above; only the link has gone since.
  EXPECT_FALSE(updater::installation_of(prefix / "lib/tarnwick/versions/1.0.21/bin/tarnwick"));
}

TEST(InstallationTest, TheProgramToStartIsTheLauncherOnceInstalled) {
  test_support::TestInstallation installed("1.0.21");
  const auto& installation = installed.installation();
  // The launcher is named instead of the release's own program, so a start after an update gets
  // the new release.
  EXPECT_EQ(updater::program_to_start(installation.version_dir("1.0.21") / "bin" / "tarnwick"),
            installation.prefix() / "bin" / "tarnwick");
  EXPECT_EQ(updater::program_to_start("/src/tarnwick/build/run/src/app/tarnwick"),
            "/src/tarnwick/build/run/src/app/tarnwick");
  // This test program is no installed copy: it starts itself.
  EXPECT_FALSE(updater::running_installation());
  EXPECT_EQ(updater::program_to_start(), fs::read_symlink("/proc/self/exe"));
}

TEST(InstallationTest, ARestartRunsTheSameArgumentsWithoutAutostart) {
  // Only the exact word "--autostart" is dropped: "--autostart=no" stays, the order is kept, and
  // an argument with blanks remains one argument.
  std::vector<std::string> arguments = {"--autostart", "--verbose", "--autostart=no", "file with blanks"};
  auto command = updater::restart_command(arguments);
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(command->program, updater::program_to_start());
  EXPECT_EQ(command->arguments, (std::vector<std::string>{"--verbose", "--autostart=no", "file with blanks"}));
  EXPECT_TRUE(updater::restart_command({})->arguments.empty());
}

// A restart starts the launcher; when that leads to no program, the restart
// says so and the running program carries on, instead of replacing itself
// with nothing.
TEST(InstallationTest, ARestartWhoseProgramIsMissingFailsWithItsReason) {
  test_support::TestInstallation installed("1.0.21");
  const auto& installation = installed.installation();
  ASSERT_TRUE(updater::write_launcher_and_menu_entry(installation));
  const fs::path program = installation.version_dir("1.0.21") / "bin" / "tarnwick";
  // Passing the program's path makes the restart concern the test installation, not this test
  // program. That it succeeds here shows that the failures below come from the damage done.
  auto command = updater::restart_command(program, {});
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(command->program, installation.launcher());

  const std::string launcher = installation.launcher().string();
  // The cases share one installation and run in this order. Error 2 is a path that leads nowhere;
  // error 13 is a file without execute permission, and also a directory, which cannot be executed
  // whatever its mode. The messages name the launcher, not the release behind it.
  struct Case {
    const char* name;
    std::function<void()> break_it;
    std::string error;
  } cases[] = {
      {"the release is gone", [&] { fs::rename(installation.version_dir("1.0.21"), installation.root() / "moved"); },
       "Cannot restart: " + launcher + " cannot be started: No such file or directory (os error 2)"},
      {"the program is not executable", [&] { fs::permissions(program, fs::perms::owner_read); },
       "Cannot restart: " + launcher + " cannot be started: Permission denied (os error 13)"},
      {"the program is a directory", [&] {
         fs::remove(program);
         fs::create_directory(program);
       },
       "Cannot restart: " + launcher + " cannot be started: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    c.break_it();
    auto broken = updater::restart_command(program, {});
    ASSERT_FALSE(broken) << c.name;
    EXPECT_EQ(broken.error().message, c.error) << c.name;
    // Undoes the first case, because the next two change the program at its usual path and would
    // throw if the release were still moved away. Their own damage may stay: the last case removes
    // the file that the second made unexecutable.
    if (fs::exists(installation.root() / "moved")) {
      fs::rename(installation.root() / "moved", installation.version_dir("1.0.21"));
    }
  }
}

}  // namespace
