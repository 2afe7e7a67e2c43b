// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/services/url_launcher.h"

#include <sys/stat.h>

#include "support/child_test.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "support/x11/x_session.h"

namespace {

// The desktop's choice of handler is read once per process: each case runs
// in a fresh one whose XDG directories name a browser of the test's own.
class UrlLauncherTest : public testing::Test {
 protected:
  ~UrlLauncherTest() override { std::filesystem::remove_all(dir); }

  // Runs one test again in a child process and returns its result, 0 for a pass. `test` is the
  // bare test name, as the suite name is put in front here. Without a browser neither file below
  // is written, so nothing claims https.
  int run(const char* test, bool with_browser) {
    auto data = dir / "data";
    auto config = dir / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    if (with_browser) {
      // The script writes each argument followed by a bar into `opened` beside itself, so a URL
      // split in two would show as two bars.
      test_support::write_file(dir / "browser",
                               "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/opened\"\n");
      chmod((dir / "browser").c_str(), 0755);
      test_support::write_file(data / "applications" / "test-browser.desktop",
                               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" +
                                   (dir / "browser").string() +
                                   " %u\nMimeType=x-scheme-handler/https;\n");
      test_support::write_file(config / "mimeapps.list",
                               "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n");
    }
    // Both system search lists point at a folder that is never created, which keeps the handlers
    // installed on the machine out of the result.
    return test_support::run_test_in_child(
        std::string("UrlLauncherTest.") + test,
        {{"XDG_DATA_HOME", data.string()},
         {"XDG_DATA_DIRS", (dir / "none").string()},
         {"XDG_CONFIG_HOME", config.string()},
         {"XDG_CONFIG_DIRS", (dir / "none").string()},
         {"TARNWICK_TEST_DIR", dir.string()}});
  }

  std::filesystem::path dir = test_support::make_temp_dir();
};

TEST_F(UrlLauncherTest, TheDefaultHandlerGetsTheUrl) {
  if (test_support::in_child_test()) {
    auto launched = x11::open_url("https://tarnwick.app/help?x=1&y=2");
    ASSERT_TRUE(launched) << launched.error().message;
    // The fixture gives the child a `dir` of its own; the browser writes into the parent's, which
    // is passed through the environment.
    std::filesystem::path opened = std::filesystem::path(std::getenv("TARNWICK_TEST_DIR")) / "opened";
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return std::filesystem::exists(opened); }));
    // The shell creates the file before printf fills it, so its existence alone does not mean the
    // URL is there.
    test_support::run_main_loop_for(std::chrono::milliseconds(100));
    EXPECT_EQ(test_support::read_file(opened), "https://tarnwick.app/help?x=1&y=2|");
    return;
  }
  EXPECT_EQ(run("TheDefaultHandlerGetsTheUrl", true), 0);
}

TEST_F(UrlLauncherTest, WithoutAHandlerTheDesktopsReasonIsGiven) {
  if (test_support::in_child_test()) {
    auto opened = x11::open_url("https://tarnwick.app/");
    ASSERT_FALSE(opened);
    // Only the prefix is compared; the reason after the colon may vary.
    EXPECT_TRUE(opened.error().message.starts_with("Failed to open https://tarnwick.app/: "))
        << opened.error().message;
    return;
  }
  EXPECT_EQ(run("WithoutAHandlerTheDesktopsReasonIsGiven", false), 0);
}

}  // namespace
