// How start-up fails: a data directory that cannot be created ends the
// process with the database's message before any window exists, and a
// context that cannot be built ends it with status 101.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/run.h"
#include "support/temp_home.h"

namespace {

using testing::ExitedWithCode;

TEST(StartUp, ADataDirectoryThatCannotBeCreatedEndsItBeforeAnyWindow) {
  auto dir = test_support::make_temp_dir();
  std::ofstream(dir / "not-a-directory") << "x";
  auto home = (dir / "not-a-directory").string();
  char program[] = "tarnwick";
  char* argv[] = {program, nullptr};
  // Without a display: had start-up gone on to the windows, it would have
  // ended with the display's error instead.
  EXPECT_EXIT(
      {
        setenv("HOME", home.c_str(), 1);
        unsetenv("DISPLAY");
        // Alone on no session bus: no copy of another test hands it over.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        app::run(1, argv);
      },
      ExitedWithCode(101), "could not create ~/.tarnwick directory");
  std::filesystem::remove_all(dir);
}

TEST(StartUp, AContextThatCannotBeBuiltExits101) {
  EXPECT_EXIT(app::build_context_or_exit([]() -> errors::Result<app_config::ApplicationContext> {
                return errors::fail("unexpected character in the version");
              }),
              ExitedWithCode(101), "generated application context failed during its creation: unexpected character");
  EXPECT_EXIT(app::build_context_or_exit([]() -> errors::Result<app_config::ApplicationContext> {
                throw std::runtime_error("out of memory");
              }),
              ExitedWithCode(101), "failed during its creation: out of memory");
}

TEST(StartUp, TheShellGetsTheConfiguredWindowsAndPermissions) {
  static const auto context = app::build_context_or_exit([] { return app_config::build_context(); });
  auto shell = app::shell_context(context, {}, false);
  ASSERT_EQ(shell.windows.size(), 2u);
  EXPECT_EQ(shell.windows[0].label, "settings");
  EXPECT_EQ(shell.windows[1].label, "recorder");
  EXPECT_EQ(shell.windows[1].page, "recorder.html");
  // The flags of the configuration; the overlay is shown without the focus
  // by the command that shows it, not by a flag of its window.
  for (const auto& window : shell.windows) {
    EXPECT_TRUE(window.focus_on_map) << window.label;
    EXPECT_TRUE(window.accept_focus) << window.label;
  }
  EXPECT_TRUE(shell.windows[0].shadow);
  EXPECT_FALSE(shell.windows[1].shadow);
  EXPECT_TRUE(shell.windows[1].always_on_top);
  EXPECT_TRUE(shell.windows[1].skip_taskbar);
  EXPECT_EQ(shell.version, "1.0.21");
  EXPECT_EQ(shell.default_window_icon.rgba.size(), 32u * 32 * 4);

  shell::Caller own{"recorder", "tarnwick-app://localhost/recorder.html", true};
  shell::Caller remote{"recorder", "http://127.0.0.1/x", false};
  EXPECT_TRUE(shell.plugin_access("plugin:clipboard-manager|read_text", own));
  EXPECT_EQ(shell.plugin_access("plugin:clipboard-manager|read_text", remote).error(),
            "Command plugin:clipboard-manager|read_text not allowed by ACL");
  EXPECT_FALSE(shell.plugin_access("plugin:window|hide", {"other", own.page_uri, true}));
}

TEST(StartUp, OnlyATestRunGivesThePagesTheirCloudBaseFromTheEnvironment) {
  static const auto context = app::build_context_or_exit([] { return app_config::build_context(); });
  ::setenv(app::kPageCloudBaseVariable, "http://127.0.0.1:4567", 1);
  auto test_run = app::shell_context(context, {}, true);
  auto users_copy = app::shell_context(context, {}, false);
  ::unsetenv(app::kPageCloudBaseVariable);
  using Value = std::pair<std::string, std::string>;
  EXPECT_EQ(test_run.page_values, (std::vector<Value>{{"__tarnwickCloudBase", "http://127.0.0.1:4567"}}));
  EXPECT_TRUE(users_copy.page_values.empty());
  EXPECT_TRUE(app::shell_context(context, {}, true).page_values.empty());
}

}  // namespace
