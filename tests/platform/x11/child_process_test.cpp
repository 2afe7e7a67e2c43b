// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/services/child_process.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <optional>

#include "platform/linux/x11/services/x11_desktop_services.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "support/x11/x_session.h"

namespace {

using test_support::run_main_loop_until;

// No child of ours is left, not even one that has ended unreaped.
bool no_children_left() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

void write_program(const std::filesystem::path& file, const std::string& body) {
  test_support::write_file(file, "#!/bin/sh\n" + body + "\n");
  chmod(file.c_str(), 0755);
}

TEST(ChildProcessTest, StartedWithItsArgumentsAsTheyAreAndReapedByTheMainLoop) {
  auto dir = test_support::make_temp_dir();
  write_program(dir / "program", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/arguments\"; exit 3");
  std::optional<int> status;
  ASSERT_TRUE(x11::launch_detached({(dir / "program").string(), "two words", "$HOME", "a;b"},
                                   [&](int wait_status) { status = wait_status; }));
  ASSERT_TRUE(run_main_loop_until([&] { return status.has_value(); }));
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_EQ(test_support::read_file(dir / "arguments"), "two words|$HOME|a;b|");
  EXPECT_TRUE(no_children_left());
  std::filesystem::remove_all(dir);
}

TEST(ChildProcessTest, AProgramThatCannotStartIsReported) {
  EXPECT_FALSE(x11::launch_detached({"/nonexistent/program"}));
  EXPECT_FALSE(x11::launch_detached({}));
}

// PATH is the test's folder alone: a desktop's own settings program, which may
// come before the stand-in in the program's list, is not found.
TEST(ChildProcessTest, TheSoundSettingsOfTheDesktopOpenOnTheirInputs) {
  auto dir = test_support::make_temp_dir();
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", dir.c_str(), 1);
  EXPECT_TRUE(x11::sound_settings_command().empty());
  // The stand-in uses the shell's builtins only: nothing else is on PATH.
  write_program(dir / "pavucontrol", "printf '%s|' \"$@\" > \"${0%/*}/opened\"");
  auto command = x11::sound_settings_command();
  ASSERT_EQ(command, (std::vector<std::string>{(dir / "pavucontrol").string(), "--tab=4"}));

  x11::X11DesktopServices services(nullptr, nullptr);
  services.open_sound_settings();
  EXPECT_TRUE(run_main_loop_until([&] { return std::filesystem::exists(dir / "opened") && no_children_left(); }));
  EXPECT_EQ(test_support::read_file(dir / "opened"), "--tab=4|");
  setenv("PATH", path.c_str(), 1);
  std::filesystem::remove_all(dir);
}

TEST(ChildProcessTest, WithoutAnXServerTheServicesAnswerWithoutOne) {
  x11::X11DesktopServices services(nullptr, nullptr);
  std::optional<errors::Result<desktop_services::ClipboardAfterPaste>> pasted;
  services.paste([&](auto result) { pasted = result; });
  ASSERT_TRUE(pasted) << "answered at once";
  ASSERT_FALSE(*pasted);
  EXPECT_EQ(pasted->error().message, "Failed to create key-down event");
  EXPECT_EQ(services.frontmost_application(), "Unknown");
  EXPECT_FALSE(services.can_post_keys());
}

}  // namespace
