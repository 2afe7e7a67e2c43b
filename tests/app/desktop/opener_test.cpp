/*
 * Checks that desktop::open_url passes a URL to the launcher only if the settings page's grants
 * admit it. The fixture looks up the grants in the real access list and replaces the launcher with
 * one that records the URL and gives a preset answer.
 */
#include "app/desktop/opener.h"

#include <gtest/gtest.h>

namespace {

class OpenerTest : public testing::Test {
 protected:
  // The grants the settings page has for the opener, as the shell finds them.
  std::vector<const app_config::CommandGrant*> grants() {
    return app_config::check_command_access(acl, "plugin:opener|open_url", "settings", "settings",
                                            app_config::PageOrigin::own());
  }
  std::expected<void, std::string> open(std::string_view url,
                                        std::optional<std::string> with = std::nullopt) {
    auto granted = grants();
    // Reached only for an admitted URL, so an empty launched list proves that nothing was opened.
    return desktop::open_url(acl, granted, url, with, [this](std::string_view opened) {
      launched.emplace_back(opened);
      return launcher_answer;
    });
  }

  app_config::AccessControlList acl = app_config::access_control_list();
  std::vector<std::string> launched;
  // Success by default; a test sets an error here to play a desktop that can't open the URL.
  errors::Result<void> launcher_answer;
};

TEST_F(OpenerTest, WhatTheScopeAdmitsGoesToTheDesktopsHandler) {
  for (const char* url : {"https://tarnwick.app/help", "http://example.com/a?b=c",
                          "mailto:support@tarnwick.app", "tel:+4930123456"}) {
    EXPECT_TRUE(open(url)) << url;
  }
  EXPECT_EQ(launched.size(), 4u);
  EXPECT_EQ(launched.front(), "https://tarnwick.app/help");
}

// The scheme is matched by case: "HTTPS:" is refused where "https:" is admitted. An admitted URL
// is refused too once a program is named, and the refusal then names both.
TEST_F(OpenerTest, WhatTheScopeRefusesIsNeverLaunched) {
  struct Case {
    const char* url;
    std::optional<std::string> with;
    const char* refusal;
  } cases[] = {
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"HTTPS://tarnwick.app/", std::nullopt, "Not allowed to open url HTTPS://tarnwick.app/"},
      {"https://tarnwick.app/", "firefox", "Not allowed to open url https://tarnwick.app/ with firefox"},
  };
  for (const auto& c : cases) {
    auto opened = open(c.url, c.with);
    ASSERT_FALSE(opened) << c.url;
    EXPECT_EQ(opened.error(), c.refusal);
  }
  EXPECT_TRUE(launched.empty());
}

// The launcher's message reaches the page unchanged, without the "Not allowed" text of a refusal.
TEST_F(OpenerTest, TheDesktopsFailureIsThePagesError) {
  launcher_answer = errors::fail("Failed to open https://tarnwick.app/: no browser");
  auto opened = open("https://tarnwick.app/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Failed to open https://tarnwick.app/: no browser");
}

}  // namespace
