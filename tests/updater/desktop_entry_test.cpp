/*
 * Runs the writing of the launcher and the menu entry against real files and reads the results
 * back from disk. The launcher is judged by running it and comparing the version it prints, the
 * entry by its exact text and by the verdict of desktop-file-validate, which must be installed.
 * Tests that need a release on disk each build their own installation, while the quoting test
 * needs only a path, from which the entry's text is made. The two helpers at the top turn a bad
 * entry into a readable string, so a failed comparison shows what was wrong.
 */
#include "updater/linux/desktop_entry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/release_package.h"
#include "support/temp_home.h"
#include "updater/linux/installer.h"

namespace {

namespace fs = std::filesystem;

// desktop-file-validate's verdict on an entry: empty when it is sound.
std::string validate(const fs::path& entry) {
  // The report lies beside the entry for a moment and is removed again, so the entry's folder must
  // be writable. The shell gets both paths in single quotes: blanks and dollar signs pass
  // unchanged, but the path must hold no single quote.
  auto report = entry.parent_path() / "report.txt";
  int status = std::system(
      fmt::format("desktop-file-validate '{}' >'{}' 2>&1", entry.string(), report.string()).c_str());
  std::string said = test_support::read_file(report);
  fs::remove(report);
  // Exit status and output both count: a warning printed with status 0 is returned as a complaint,
  // and a failure that prints nothing becomes "failed", so it cannot pass for the empty string
  // that means sound.
  return status == 0 && said.empty() ? "" : said.empty() ? "failed" : said;
}

// The line of the entry that starts with `key=`, without the key.
std::string value_of(const std::string& entry, std::string_view key) {
  // The leading newline ties the key to the start of a line, so "Exec" does not match inside
  // "TryExec=".
  size_t start = entry.find("\n" + std::string(key) + "=");
  if (start == std::string::npos) return "<missing>";
  // Skips the newline, the key and the equals sign: for "Exec" that is 4 + 2 = 6 characters.
  start += key.size() + 2;
  // On a last line without a newline, find gives npos and the length becomes larger than what is
  // left; substr then stops at the end of the text.
  return entry.substr(start, entry.find('\n', start) - start);
}

TEST(DesktopEntryTest, TheLauncherAndTheMenuEntryStartTheCurrentRelease) {
  test_support::TestInstallation installed("1.0.21");
  const auto& installation = installed.installation();
  ASSERT_TRUE(updater::write_launcher_and_menu_entry(installation));

  EXPECT_EQ(installation.launcher(), installation.prefix() / "bin" / "tarnwick");
  EXPECT_TRUE(fs::is_symlink(installation.launcher()));
  EXPECT_EQ(test_support::run_program(installation.launcher()), "tarnwick 1.0.21\n");

  std::string entry = test_support::read_file(installation.desktop_entry());
  EXPECT_EQ(installation.desktop_entry(), installation.prefix() / "share/applications/tarnwick.desktop");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  EXPECT_EQ(value_of(entry, "Type"), "Application");
  EXPECT_EQ(value_of(entry, "Name"), "Tarnwick");
  EXPECT_EQ(value_of(entry, "Exec"), installation.launcher().string());
  EXPECT_EQ(value_of(entry, "Icon"), (installation.root() / "current/share/icons/tarnwick.svg").string());
  EXPECT_TRUE(fs::exists(value_of(entry, "Icon")));
  EXPECT_EQ(validate(installation.desktop_entry()), "");

  // An update swaps `current`; launcher and entry follow without a change.
  auto package = test_support::open_bytes(test_support::make_package(test_support::release_files("1.0.22")));
  ASSERT_TRUE(updater::install_package(installation, package.get()));
  EXPECT_EQ(test_support::run_program(installation.launcher()), "tarnwick 1.0.22\n");
  // The text read before the update must still match byte for byte, which holds only while the
  // entry names no version and goes through `current`.
  EXPECT_EQ(test_support::read_file(installation.desktop_entry()), entry);

  // Writing them again replaces them.
  ASSERT_TRUE(updater::write_launcher_and_menu_entry(installation));
  EXPECT_EQ(test_support::run_program(installation.launcher()), "tarnwick 1.0.22\n");
}

TEST(DesktopEntryTest, AnyInstallPathIsNamedSoTheMenuStartsExactlyIt) {
  // Exec values are escaped twice: first as a quoted argument, then as a string of the entry.
  // `$USER` becomes `\$USER` and then `\\$USER`; one backslash becomes two and then four. A
  // percent sign is doubled because a single one starts a field code, and that alone needs no
  // quotes.
  struct Case {
    const char* prefix;
    const char* exec;
  } cases[] = {
      {"/home/ann/.local", "/home/ann/.local/bin/tarnwick"},
      {"/home/ann bell/.local", R"("/home/ann bell/.local/bin/tarnwick")"},
      {"/home/100%/.local", "/home/100%%/.local/bin/tarnwick"},
      {"/home/$USER/.local", R"("/home/\\$USER/.local/bin/tarnwick")"},
      {"/home/\"q\"/.local", R"("/home/\\"q\\"/.local/bin/tarnwick")"},
      {"/home/back\\slash/.local", R"("/home/back\\\\slash/.local/bin/tarnwick")"},
  };
  auto dir = test_support::make_temp_dir("tarnwick-entry-");
  for (const auto& c : cases) {
    auto entry = updater::desktop_entry_text(updater::Installation(c.prefix));
    ASSERT_TRUE(entry) << c.prefix;
    EXPECT_EQ(value_of(*entry, "Exec"), c.exec) << c.prefix;
    // The validator also checks the file's extension, so the copy must be named .desktop.
    test_support::write_file(dir / "tarnwick.desktop", *entry);
    EXPECT_EQ(validate(dir / "tarnwick.desktop"), "") << c.prefix;
  }
  fs::remove_all(dir);

  // A newline would end the Exec line early, so the path is refused. It is absolute, and the next
  // one has no newline, so each path meets just one of the two errors.
  auto refused = updater::desktop_entry_text(updater::Installation("/home/line\nbreak"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the install path cannot be named in a menu entry");
  refused = updater::desktop_entry_text(updater::Installation("relprefix"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the install path is not absolute");
}

// A link planted at one of the names the launcher and the menu entry are
// written by, or left over there, is never followed: what it leads to stays
// as it was (or is not made, for a link to nothing), and the launcher and the
// entry are written whole in their places, the entry with its own mode.
TEST(DesktopEntryTest, ALinkAtTheLauncherOrMenuEntryNamesIsNeverFollowed) {
  const char* names[] = {"share/applications/tarnwick.desktop", "share/applications/tarnwick.desktop.new",
                         "bin/tarnwick", "bin/tarnwick.new"};
  for (const char* name : names) {
    for (bool dangling : {false, true}) {
      std::string context = std::string(name) + (dangling ? ", to nothing" : ", to a file");
      // A new installation for each of the eight rounds (four names, file or nothing) keeps one
      // round's link and files out of the next.
      test_support::TestInstallation installed("1.0.21");
      const auto& installation = installed.installation();
      const fs::path outside = test_support::make_temp_dir("tarnwick-outside-");
      test_support::write_file(outside / "secret", "secret");
      fs::create_directories((installation.prefix() / name).parent_path());
      // For the dangling link, writing through it would create "made" in the outside folder, which
      // the listing below would show.
      fs::create_symlink(outside / (dangling ? "made" : "secret"), installation.prefix() / name);

      auto written = updater::write_launcher_and_menu_entry(installation);
      ASSERT_TRUE(written) << context << ": " << written.error().message;
      EXPECT_EQ(test_support::list_dir(outside), std::vector<std::string>{"secret"}) << context;
      EXPECT_EQ(test_support::read_file(outside / "secret"), "secret") << context;
      EXPECT_EQ(test_support::run_program(installation.launcher()), "tarnwick 1.0.21\n") << context;
      // symlink_status looks at the name itself; status would follow a link left there and report
      // a regular file.
      auto entry_status = fs::symlink_status(installation.desktop_entry());
      EXPECT_EQ(entry_status.type(), fs::file_type::regular) << context;
      EXPECT_EQ(entry_status.permissions(), fs::perms(0644)) << context;
      EXPECT_EQ(test_support::read_file(installation.desktop_entry()), *updater::desktop_entry_text(installation))
          << context;
      // The exact listings also prove that no ".new" name stays behind in either folder, whether
      // planted or written.
      EXPECT_EQ(test_support::list_dir(installation.prefix() / "bin"), std::vector<std::string>{"tarnwick"}) << context;
      EXPECT_EQ(test_support::list_dir(installation.desktop_entry().parent_path()),
                std::vector<std::string>{"tarnwick.desktop"})
          << context;
      fs::remove_all(outside);
    }
  }
}

}  // namespace
