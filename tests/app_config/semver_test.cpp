/*
 * Checks the parsing and ordering of semantic versions against tables of cases. A parse gives
 * either the parts of the version, with pre-release and build identifiers kept as text, or a
 * message that quotes the input and states the reason. The ordering test needs parsed values, so
 * its texts go through a small helper first, and each pair is then compared in both directions.
 */
#include "app_config/semver.h"

#include <gtest/gtest.h>

namespace {

using app_config::parse_semver;
using app_config::SemanticVersion;

TEST(SemverTest, AcceptsVersionsAndKeepsTheirParts) {
  struct Case {
    const char* text;
    // The braces give the three numbers, then the pre-release identifiers, then the build
    // identifiers. Identifiers stay strings, so "001" keeps its zeros. The last row is 2^64 - 1,
    // the largest value an unsigned 64-bit part can hold; the same number plus one is refused as
    // too large in the next test.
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
    // ASSERT rather than EXPECT, because the next line dereferences the result.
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
    // The quoted input and the reason are searched for separately, so the table need not repeat
    // the text that joins them.
    EXPECT_NE(version.error().find(std::string("invalid version \"") + c.text + "\""), std::string::npos)
        << version.error();
    EXPECT_NE(version.error().find(c.reason), std::string::npos) << c.text << ": " << version.error();
  }
  // A manifest's text in the message: escaped, so it stays one line.
  EXPECT_EQ(parse_semver("1.0.0-a\n[hotkeys] x").error(),
            "invalid version \"1.0.0-a\\u{000A}[hotkeys] x\": the pre-release holds the character '\\u{000A}'");
  // U+00E9 is the two bytes C3 A9 in UTF-8. The quoted input shows the letter whole, while the
  // reason names just the first byte that is not allowed, as \xC3.
  EXPECT_EQ(parse_semver("1.0.0-\u00E9").error(),
            "invalid version \"1.0.0-\u00E9\": the pre-release holds the character '\\xC3'");
}

// ASSERT macros return without a value and cannot be used in a function that returns one. So a
// text that fails to parse is reported here, and the comparison goes on with a default version
// instead of reading an empty result.
SemanticVersion version(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemanticVersion{});
}

// Numeric identifiers must compare by value: as text, "beta.2" would come after "beta.11". The
// last row's identifiers do not fit in 64 bits, so converting them to an integer would not do; the
// shorter one is the smaller, although '9' sorts after '1' as text.
TEST(SemverTest, OrdersVersionsNewerOlderAndTheSame) {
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
    EXPECT_EQ(app_config::compare_versions(version(c.a), version(c.b)), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must mirror the result: 1.0.22 against 1.0.21 is greater, so 1.0.21
    // against 1.0.22 has to be less. Equal stays equal.
    auto reverse = c.order == std::strong_ordering::less      ? std::strong_ordering::greater
                   : c.order == std::strong_ordering::greater ? std::strong_ordering::less
                                                              : std::strong_ordering::equal;
    EXPECT_EQ(app_config::compare_versions(version(c.b), version(c.a)), reverse) << c.b << " vs " << c.a;
  }
}

}  // namespace
