/*
 * Parses version text into its parts and ranks two parsed versions. parse_semver works from the
 * right: it cuts off the build metadata, then the pre-release, and reads the three numbers from
 * what remains. The parser refuses leading zeros in numeric identifiers, and compare_identifiers
 * relies on that when it takes the longer number for the larger. Parsing failures travel back as
 * short reasons, which parse_semver wraps with an excerpt of the whole text.
 */
#include "app_config/semver.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "core/unicode_text.h"

namespace app_config {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::expected<uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (!all_digits(text)) return std::unexpected(fmt::format("the {} version is not a number", what));
  if (text.size() > 1 && text.front() == '0') {
    return std::unexpected(fmt::format("the {} version has a leading zero", what));
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text is known to be all digits here, so what fails is a number above 18446744073709551615,
  // the largest that 64 bits hold.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("the {} version is too large", what));
  }
  return value;
}

// Dot-separated identifiers, none empty; pre-release numbers have no leading zero.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                      std::string_view what,
                                                                      bool numeric_rules) {
  std::vector<std::string> identifiers;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Empty text, a doubled dot and a dot at either end all arrive here: after the dot of "rc."
    // the start equals the text's size, which gives an empty part.
    if (part.empty()) return std::unexpected(fmt::format("the {} has an empty identifier", what));
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return std::unexpected(fmt::format("the {} holds the character '{}'", what,
                                           unicode::excerpt(std::string_view(&c, 1))));
      }
    }
    // With the numeric rules on, "01" is refused while "0" and "01a" pass; build metadata is
    // parsed with them off, so "001" is fine there.
    if (numeric_rules && all_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::unexpected(fmt::format("the {} identifier {} has a leading zero", what, part));
    }
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

// Numeric identifiers compare as numbers (they carry no leading zeros, so the
// longer one is the larger), and rank below alphanumeric ones, which compare
// as ASCII text.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  bool a_numeric = all_digits(a);
  bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // "9" ranks below "21" because it is shorter, where plain text order would put it above.
    // Numbers of equal length sort the same as text, and no length can overflow.
    if (auto by_length = a.size() <=> b.size(); by_length != 0) return by_length;
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semver(std::string_view text) {
  auto fail = [text](std::string reason) {
    return std::unexpected(fmt::format("invalid version \"{}\": {}", unicode::excerpt(text), reason));
  };

  SemanticVersion version;
  std::string_view rest = text;
  // The plus goes first because build metadata may hold hyphens: in "1.0.0+a-b" the hyphen must
  // not be taken for the start of a pre-release.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return fail(build.error());
    version.build_metadata = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.0.0-a-b" has the single pre-release identifier "a-b".
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true);
    if (!pre) return fail(pre.error());
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }

  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return fail("expected three numbers separated by dots");
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return fail(number.error());
    *fields[i] = *number;
    if (!last) rest = rest.substr(dot + 1);
  }
  return version;
}

// Versions that differ only in build metadata come out equal here, although operator== tells them
// apart.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // True orders above false, so the side without a pre-release is the greater; two releases are
    // equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < shared; ++i) {
    if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list is the newer: "alpha" ranks below
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace app_config
