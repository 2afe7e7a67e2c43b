/*
 * Checks how compare_versions orders semantic versions, from a table of pairs with the expected
 * result. The rows cover numeric fields, pre-releases and build metadata, and each pair is
 * compared both ways round.
 */
#include "updater/version_order.h"

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does not
// parse fails the test, and a default version lets the remaining rows run.
app_config::SemanticVersion version(std::string_view text) {
  auto parsed = app_config::parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(app_config::SemanticVersion{});
}

TEST(VersionOrderTest, NewerOlderAndTheSame) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  } cases[] = {
      {"1.0.22", "1.0.21", std::strong_ordering::greater},
      {"1.0.3", "1.0.21", std::strong_ordering::less},  // numbers, not text
      {"1.0.21", "1.0.21", std::strong_ordering::equal},
      {"1.1.0", "1.0.99", std::strong_ordering::greater},
      {"2.0.0", "1.99.99", std::strong_ordering::greater},
      {"0.9.100", "1.0.0", std::strong_ordering::less},
      {"1.0.21+build.7", "1.0.21", std::strong_ordering::equal},  // build metadata does not count
      {"1.0.22-beta", "1.0.21", std::strong_ordering::greater},
      {"1.0.21-rc.1", "1.0.21", std::strong_ordering::less},  // a pre-release comes before its release
      // The precedence example of semver.org, one step at a time.
      {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},
      {"1.0.0-alpha.beta", "1.0.0-beta", std::strong_ordering::less},
      {"1.0.0-beta", "1.0.0-beta.2", std::strong_ordering::less},
      {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
      {"1.0.0-beta.11", "1.0.0-rc.1", std::strong_ordering::less},
      {"1.0.0-rc.1", "1.0.0", std::strong_ordering::less},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    // The last row has pre-release numbers too long for 64 bits; compared as text, 9 would wrongly
    // come after 1.
    EXPECT_EQ(updater::compare_versions(version(c.a), version(c.b)), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must swap the answer: 1.0.3 is less than 1.0.21, so 1.0.21 must be
    // greater than 1.0.3.
    auto reverse = c.order == std::strong_ordering::less      ? std::strong_ordering::greater
                   : c.order == std::strong_ordering::greater ? std::strong_ordering::less
                                                              : std::strong_ordering::equal;
    EXPECT_EQ(updater::compare_versions(version(c.b), version(c.a)), reverse) << c.b << " vs " << c.a;
  }
}

}  // namespace
