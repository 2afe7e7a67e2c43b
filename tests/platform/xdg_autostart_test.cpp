/*
 * Checks the desktop entry that starts the program at login, by writing real entries into a
 * temporary folder and reading them back as text, through is_enabled() and once through GIO, which
 * launches a script from one. The cases share no entry, since each has a folder of its own. The
 * last case looks only at paths and changes XDG_CONFIG_HOME for the whole process, so it has to
 * put the old value back.
 */
#include "platform/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/temp_home.h"

namespace {

// The `autostart` folder in `file` does not exist at first, so enable() has to create it.
class AutostartTest : public testing::Test {
 protected:
  ~AutostartTest() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir = test_support::make_temp_dir();
  std::filesystem::path file = dir / "autostart" / "com.tarnwick.desktop.desktop";
};

TEST_F(AutostartTest, EnableWritesAnEntryThatStartsTheProgramWithItsFlag) {
  // A path with the characters the Exec rules care about (but a percent sign:
  // GIO looks for the program before it reads "%%" as one).
  auto program = dir / "my apps" / "tarn\"wick $HOME `x` \\";
  std::filesystem::create_directories(program.parent_path());
  test_support::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/started\"\n");
  chmod(program.c_str(), 0755);
  autostart::LaunchAtLogin entry(file, {"Tarnwick", program, {"--autostart"}});

  // is_enabled() can also return an error, so comparing with false checks two things: a missing
  // entry reads as off, and it is no failure.
  EXPECT_EQ(entry.is_enabled(), false);
  ASSERT_TRUE(entry.enable());
  EXPECT_EQ(entry.is_enabled(), true);
  std::string content = test_support::read_file(file);
  EXPECT_TRUE(content.starts_with("[Desktop Entry]\nType=Application\n")) << content;
  EXPECT_NE(content.find("\nName=Tarnwick\n"), std::string::npos);

  // What a session does at login: the entry as the desktop reads it, started.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  ASSERT_NE(info, nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
      << (error ? error->message : "");
  g_object_unref(info);
  auto started = program.parent_path() / "started";
  // Waits about 2 s at most, 200 rounds of 10 ms; the iteration does not block, so the sleep sets
  // the pace.
  for (int wait = 0; wait < 200 && !std::filesystem::exists(started); ++wait) {
    g_main_context_iteration(nullptr, FALSE);
    usleep(10000);
  }
  // The redirection creates `started` while it is still empty, so the script gets a moment to
  // write.
  usleep(50000);
  EXPECT_EQ(test_support::read_file(started), "--autostart|");
}

TEST_F(AutostartTest, APercentSignIsNoFieldCode) {
  // No such program is needed, as only the text of the entry is compared: the single percent sign
  // must come out doubled.
  autostart::LaunchAtLogin entry(file, {"Tarnwick", "/opt/100%/tarnwick", {"--autostart"}});
  ASSERT_TRUE(entry.enable());
  EXPECT_NE(test_support::read_file(file).find("\nExec=\"/opt/100%%/tarnwick\" \"--autostart\"\n"),
            std::string::npos);
}

TEST_F(AutostartTest, EnableTwiceAndDisableTwice) {
  autostart::LaunchAtLogin entry(file, {"Tarnwick", "/usr/bin/tarnwick", {"--autostart"}});
  ASSERT_TRUE(entry.enable());
  ASSERT_TRUE(entry.enable());
  // Exactly one name means the second enable() replaced the entry and left no other file beside
  // it.
  EXPECT_EQ(test_support::list_dir(file.parent_path()),
            std::vector<std::string>{"com.tarnwick.desktop.desktop"});
  ASSERT_TRUE(entry.disable());
  EXPECT_EQ(entry.is_enabled(), false);
  EXPECT_TRUE(entry.disable());
}

TEST_F(AutostartTest, AnEntryTheDesktopSwitchedOffIsOff) {
  autostart::LaunchAtLogin entry(file, {"Tarnwick", "/usr/bin/tarnwick", {"--autostart"}});
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // Writes a fresh entry each round, so the second key is tested without the first still in the
    // file.
    ASSERT_TRUE(entry.enable());
    test_support::write_file(file, test_support::read_file(file) + off + "\n");
    EXPECT_EQ(entry.is_enabled(), false) << off;
  }
  // Enabling again writes a fresh entry.
  ASSERT_TRUE(entry.enable());
  EXPECT_EQ(entry.is_enabled(), true);
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenOrReadIsAClearError) {
  // A file where the autostart folder would be.
  test_support::write_file(file.parent_path(), "not a folder");
  autostart::LaunchAtLogin entry(file, {"Tarnwick", "/usr/bin/tarnwick", {"--autostart"}});
  auto enabled = entry.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().message.starts_with("Failed to create " +
                                                  file.parent_path().string() + ": "))
      << enabled.error().message;
  // Here the parent is a regular file, so the read fails in another way than for a missing entry
  // and must not pass as "off".
  auto read = entry.is_enabled();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message.starts_with("Failed to read " + file.string() + ": "));
}

TEST_F(AutostartTest, TheEntryLivesInTheUsersAutostartFolder) {
  test_support::TempHome home;
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may not survive the changes to the variable below.
  std::string previous = saved ? saved : "";
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart::entry_file("com.tarnwick.desktop"),
            home.home() / ".config" / "autostart" / "com.tarnwick.desktop.desktop");
  setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(autostart::entry_file("com.tarnwick.desktop"),
            std::filesystem::path("/elsewhere/config/autostart/com.tarnwick.desktop.desktop"));
  if (saved) {
    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  // Tied to the name of the test binary, so renaming that breaks this line.
  EXPECT_EQ(autostart::current_executable()->filename(), "platform_tests");
}

}  // namespace
