/*
 * Feeds JSON manifests to updater::ManifestReader and checks which of three outcomes comes back:
 * an error, success with nothing to install, or an update with its details. The fixture holds one
 * signing key, a signature made with it and a reader that trusts its public half. The tests mostly
 * take the fixture's good manifest, change one thing, dump it to text and read that text. The
 * reader is given no package bytes, so a signature can fail here for its form, its key or its
 * trusted comment, but not for a package that differs.
 */
#include "updater/manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json_text.h"

#include "support/update_signing.h"

namespace {

using nlohmann::json;

class ManifestTest : public testing::Test {
 protected:
  // Members initialise in this order: signature and reader are both made from key, so key has to
  // stay above them.
  test_support::TestSigningKey key;
  std::string signature = key.sign("package");
  // Both parse results are dereferenced unchecked, so the version text and the key's public half
  // must be valid here.
  updater::ManifestReader reader{*app_config::parse_semver("1.0.21"), "1.0.21",
                                 *minisign::parse_public_key(key.public_key())};

  // The darwin entry carries a signature that is not a minisign file, yet manifests built here are
  // read without error. So a test that succeeds also shows that another platform's entry does not
  // spoil the manifest.
  json manifest(std::string_view version) const {
    return {{"version", version},
            {"notes", "Faster dictation"},
            {"pub_date", "2026-05-01T12:00:00Z"},
            {"platforms",
             {{"darwin-aarch64", {{"url", "https://example.com/mac.tar.gz"}, {"signature", "elsewhere"}}},
              {"linux-x86_64",
               {{"url", "https://example.com/tarnwick-1.0.22-linux-x86_64.tar.gz"}, {"signature", signature}}}}}};
  }
};

TEST_F(ManifestTest, ANewerVersionIsAnUpdateWithTheLinuxPackage) {
  json text = manifest("1.0.22");
  auto update = reader.read(text.dump());
  ASSERT_TRUE(update) << update.error().message;
  ASSERT_TRUE(update->has_value());
  // The first star opens the result, the second the optional inside it; both were asserted above.
  const updater::Update& found = **update;
  EXPECT_EQ(found.version, "1.0.22");
  EXPECT_EQ(found.current_version, "1.0.21");
  EXPECT_EQ(found.notes, "Faster dictation");
  EXPECT_EQ(found.date, "2026-05-01T12:00:00Z");
  EXPECT_EQ(found.url, "https://example.com/tarnwick-1.0.22-linux-x86_64.tar.gz");
  EXPECT_EQ(found.signature, signature);
}

// Versions are ordered as semantic versions against 1.0.21, not as text: 1.0.3 is older because 3
// < 21, though as text it would sort later. A pre-release precedes its release, so 1.0.21-rc.1 is
// older, while 1.0.22-beta.1 is newer because the patch number decides first. Build metadata has
// no rank, so 1.0.21+rebuilt counts as the same version.
TEST_F(ManifestTest, NeverTheSameVersionAgainNorAnOlderOne) {
  struct Case {
    const char* version;
    bool update;
  } cases[] = {
      {"1.0.22", true},   {"1.1.0", true},         {"2.0.0", true},  {"1.0.22-beta.1", true},
      {"1.0.21", false},  {"1.0.21+rebuilt", false}, {"1.0.3", false}, {"1.0.20", false},
      {"0.9.99", false},  {"1.0.21-rc.1", false},
  };
  for (const auto& c : cases) {
    auto update = reader.read(manifest(c.version).dump());
    // Having nothing newer is not a failure: the result must succeed and the optional inside it be
    // empty.
    ASSERT_TRUE(update) << c.version << ": " << update.error().message;
    EXPECT_EQ(update->has_value(), c.update) << c.version;
  }
}

TEST_F(ManifestTest, NotesAndDateMayBeMissing) {
  json text = manifest("1.0.22");
  // Absence comes in two forms, a member that is not there and one that is null, and both must end
  // as nullopt.
  text.erase("notes");
  text["pub_date"] = nullptr;
  auto update = reader.read(text.dump());
  ASSERT_TRUE(update && update->has_value());
  EXPECT_EQ((*update)->notes, std::nullopt);
  EXPECT_EQ((*update)->date, std::nullopt);
}

TEST_F(ManifestTest, AFaultyManifestIsACheckFailure) {
  test_support::TestSigningKey other;
  struct Case {
    const char* name;
    // Edits a fresh good manifest in place, so each case has one flaw and the error can be pinned
    // to it.
    std::function<void(json&)> change;
    const char* error;
  } cases[] = {
      {"no Linux entry", [](json& m) { m["platforms"].erase("linux-x86_64"); },
       "invalid update manifest: no package for linux-x86_64"},
      {"no platforms", [](json& m) { m.erase("platforms"); }, "invalid update manifest: \"platforms\" is missing"},
      {"no version", [](json& m) { m.erase("version"); }, "invalid update manifest: \"version\" is missing"},
      {"version not semantic", [](json& m) { m["version"] = "v1.0.22"; }, "invalid update manifest: invalid version"},
      {"version a number", [](json& m) { m["version"] = 22; }, "invalid update manifest: \"version\" is not a text"},
      {"notes not text", [](json& m) { m["notes"] = json::array(); }, "invalid update manifest: \"notes\" is not a text"},
      {"no package URL", [](json& m) { m["platforms"]["linux-x86_64"].erase("url"); },
       "invalid update manifest: \"url\" is missing"},
      {"package over plain http", [](json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://example.com/p.tar.gz"; },
       "invalid update manifest: package URL: invalid URL: only https is allowed"},
      {"no signature", [](json& m) { m["platforms"]["linux-x86_64"].erase("signature"); },
       "invalid update manifest: \"signature\" is missing"},
      {"signature not minisign", [](json& m) { m["platforms"]["linux-x86_64"]["signature"] = "c2lnbmF0dXJl"; },
       "invalid update signature: not a minisign signature file"},
      {"signature by another key", [&](json& m) { m["platforms"]["linux-x86_64"]["signature"] = other.sign("package"); },
       "the update was signed with another key"},
      {"trusted comment altered",
       [&](json& m) {
         m["platforms"]["linux-x86_64"]["signature"] = test_support::with_trusted_comment(signature, "1.0.99");
       },
       "the update signature's trusted comment has been altered"},
  };
  for (const auto& c : cases) {
    json text = manifest("1.0.22");
    c.change(text);
    auto update = reader.read(text.dump());
    ASSERT_FALSE(update) << c.name;
    // Just the start is compared, so a message may go on with detail that the table leaves out.
    EXPECT_TRUE(update.error().message.starts_with(c.error)) << c.name << ": " << update.error().message;
  }
  // Also when it offers no newer version: a broken manifest is broken.
  json same = manifest("1.0.21");
  same["platforms"].erase("linux-x86_64");
  EXPECT_FALSE(reader.read(same.dump()));

  // Broken JSON and valid JSON of another type, such as an array or a string, must give the same
  // message.
  for (const char* text : {"", "not json", "[]", "\"1.0.22\"", "{\"version\": \"1.0.22\""}) {
    auto update = reader.read(text);
    ASSERT_FALSE(update) << text;
    EXPECT_EQ(update.error().message, "invalid update manifest: not a JSON object") << text;
  }
}

// Plain http to this machine is for test runs only: elsewhere a manifest could
// make every client send a request to a local service.
TEST_F(ManifestTest, ThePackageComesOverHttpsAndOverPlainHttpToThisMachineOnlyInATestRun) {
  updater::ManifestReader test_run = reader;
  test_run.package_urls = http::UrlPolicy::secure;
  struct Case {
    const char* url;
    bool installed_copy;
    bool test_run;
  } cases[] = {
      {"https://example.com/p.tar.gz", true, true},
      {"http://127.0.0.1:8123/p.tar.gz", false, true},
      {"http://localhost:8123/p.tar.gz", false, true},
      {"http://127.0.0.1:631/admin", false, true},
      {"http://[::1]:9/x", false, true},
      {"http://example.com/p.tar.gz", false, false},
      {"ftp://127.0.0.1/p.tar.gz", false, false},
      {"file:///etc/passwd", false, false},
  };
  for (const auto& c : cases) {
    json text = manifest("1.0.22");
    text["platforms"]["linux-x86_64"]["url"] = c.url;
    auto installed = reader.read(text.dump());
    // This has_value is the result's, not the optional's: it tells whether the manifest was
    // accepted at all.
    EXPECT_EQ(installed.has_value(), c.installed_copy) << c.url;
    if (!installed) {
      EXPECT_TRUE(installed.error().message.starts_with("invalid update manifest: package URL: invalid URL"))
          << c.url << ": " << installed.error().message;
    }
    EXPECT_EQ(test_run.read(text.dump()).has_value(), c.test_run) << c.url;
  }
}

// The manifest is not signed: only the members named are read, nesting is
// refused past a small depth before anything is built from it, and each text
// has a size limit.
TEST_F(ManifestTest, WhatTheManifestMayNotHoldIsRefusedWhenItIsRead) {
  // nested(3) gives "[[[]]]". With the limit of 64 levels, nested(63) inside the manifest object
  // reaches 64 and is read, while nested(64) reaches 65 and is refused.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto with_member = [&](std::string_view value) {
    std::string text = manifest("1.0.22").dump();
    // Position 1 is just after the opening brace, so the text becomes {"x":VALUE, followed by the
    // usual members. Splicing text spares the test from building a json value 100,000 levels deep
    // itself.
    return text.insert(1, fmt::format(R"("x":{},)", value));
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // none: read
  } cases[] = {
      // The manifest itself is the first level.
      {"an unknown member at the deepest nesting allowed", with_member(nested(json_text::kMaxOutsideDepth - 1)), nullptr},
      {"an unknown member one level deeper", with_member(nested(json_text::kMaxOutsideDepth)),
       "invalid update manifest: nested deeper than 64 levels"},
      {"an unknown member 100,000 levels deep", with_member(nested(100'000)),
       "invalid update manifest: nested deeper than 64 levels"},
      {"notes of a megabyte", [&] {
         json text = manifest("1.0.22");
         text["notes"] = std::string(1'000'000, 'n');
         return text.dump();
       }(), "invalid update manifest: \"notes\" is longer than 65536 bytes"},
      {"a long URL", [&] {
         json text = manifest("1.0.22");
         // The prefix is 20 bytes, so the URL has 10,020 bytes against a limit of 8192.
         text["platforms"]["linux-x86_64"]["url"] = "https://example.com/" + std::string(10'000, 'u');
         return text.dump();
       }(), "invalid update manifest: \"url\" is longer than 8192 bytes"},
      {"a long version", [&] {
         json text = manifest("1.0.22");
         // A valid pre-release version of 307 bytes, so its length is the sole reason to refuse
         // it.
         text["version"] = "1.0.22-" + std::string(300, 'a');
         return text.dump();
       }(), "invalid update manifest: \"version\" is longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    auto update = reader.read(c.text);
    // A null error marks the case that must be read, and the unknown member must not hide the
    // update either.
    if (!c.error) {
      ASSERT_TRUE(update) << c.name << ": " << update.error().message;
      EXPECT_TRUE(update->has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(update) << c.name;
    EXPECT_EQ(update.error().message, c.error) << c.name;
  }
}

}  // namespace
