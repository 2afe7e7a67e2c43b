#include "app_config/semver.h"

#include <gtest/gtest.h>

namespace {

using app_config::parse_semver;
using app_config::SemanticVersion;

TEST(SemverTest, AcceptsVersionsAndKeepsTheirParts) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  } cases[] = {
      {"1.0.21", {1, 0, 21, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x-y.0a", {1, 0, 0, {"x-y", "0a"}, {}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},  // build metadata may have leading zeros
      {"1.2.3-rc.1+build.5", {1, 2, 3, {"rc", "1"}, {"build", "5"}}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    auto version = parse_semver(c.text);
    ASSERT_TRUE(version) << c.text << ": " << version.error();
    EXPECT_EQ(*version, c.expected) << c.text;
  }
}

TEST(SemverTest, RefusesWhatIsNotAVersionAndSaysWhy) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "expected three numbers"},
      {"1.0", "expected three numbers"},
      {"1.0.21.4", "expected three numbers"},
      {"v1.0.21", "major version is not a number"},
      {"01.0.0", "major version has a leading zero"},
      {"1.00.0", "minor version has a leading zero"},
      {"1..0", "minor version is not a number"},
      {" 1.0.21", "major version is not a number"},
      {"1.0.21 ", "patch version is not a number"},
      {"1.0.-1", "patch version is not a number"},
      {"18446744073709551616.0.0", "major version is too large"},
      {"1.0.0-", "pre-release has an empty identifier"},
      {"1.0.0-a..b", "pre-release has an empty identifier"},
      {"1.0.0-01", "pre-release identifier 01 has a leading zero"},
      {"1.0.0-a_b", "pre-release holds the character '_'"},
      {"1.0.0+", "build metadata has an empty identifier"},
      {"1.0.0+a+b", "build metadata holds the character '+'"},
  };
  for (const auto& c : cases) {
    auto version = parse_semver(c.text);
    ASSERT_FALSE(version) << c.text;
    EXPECT_NE(version.error().find(std::string("invalid version \"") + c.text + "\""), std::string::npos)
        << version.error();
    EXPECT_NE(version.error().find(c.reason), std::string::npos) << c.text << ": " << version.error();
  }
}

}  // namespace
