/*
 * Runs the settings commands on a database in a temporary home, with a fake credential store in
 * place of the system's. Ordinary keys go to the settings table, while auth_token goes to the
 * credential store, with a row left in the table still read when the store holds no token. The
 * commands work through the database object and its lock, but read_setting takes only a key and
 * finds the database through the home. Tests therefore write one way and read back the other, or
 * look at the bare table with row().
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_credential_store.h"
#include "support/temp_home.h"

namespace {

using test_support::TempHome;

class SettingsTest : public testing::Test {
 protected:
  // Order matters: the database is opened inside this home, and members are destroyed in reverse,
  // so it is closed before the home goes away.
  TempHome home;
  test_support::ScopedFakeStore fake;
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));

  // Reads the table directly, without the credential store, to show where a value really lies.
  std::optional<std::string> row(std::string_view key) {
    auto connection = database->lock();
    return db::read_setting_on(**connection, key);
  }
};

// Not a fixture test, because the fixture would already have opened a database.
TEST(ReadSettingTest, NoDatabaseFileIsAbsentAndCreatesNothing) {
  TempHome home;
  test_support::ScopedFakeStore fake;
  EXPECT_EQ(settings::read_setting("language"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
  // With no home there is no path to look under, and that too reads as absent rather than as a
  // failure.
  paths::ScopedHomeOverride none(std::nullopt);
  EXPECT_EQ(settings::read_setting("language"), std::nullopt);
}

TEST_F(SettingsTest, ReadSettingGivesValuesExactlyAsStored) {
  // An empty text is a value of its own, distinct from a key without a row.
  ASSERT_TRUE(settings::set_setting(*database, "api_base_url", ""));
  ASSERT_TRUE(settings::set_setting(*database, "padded", "  spaced  "));
  struct Case {
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"language", "auto"},
      {"api_base_url", ""},
      {"padded", "  spaced  "},
      {"onboarding_complete", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::read_setting(c.key), c.expected) << c.key;
  }
}

TEST_F(SettingsTest, SetSettingStoresAnyKeyAndGetSettingsReportsIt) {
  // The length is given because a plain literal would end at the NUL and store only "a".
  std::string nul_value("a\0b", 3);
  ASSERT_TRUE(settings::set_setting(*database, "some_page_key", "1"));
  ASSERT_TRUE(settings::set_setting(*database, "some_page_key", nul_value));
  ASSERT_TRUE(settings::set_setting(*database, "language", "de"));
  auto values = settings::get_settings(*database);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at("some_page_key"), nul_value);
  EXPECT_EQ(values->at("language"), "de");
  // The second write of some_page_key replaces the first, and language was there already, so the
  // test adds one key to the 13 reported before.
  EXPECT_EQ(values->size(), 14u);
  EXPECT_EQ(settings::read_setting("language"), "de");
}

TEST_F(SettingsTest, TheTokenLivesInTheCredentialStoreNotTheTable) {
  ASSERT_TRUE(settings::set_setting(*database, "auth_token", "secret-token"));
  EXPECT_EQ(fake.store.token, "secret-token");
  EXPECT_EQ(row("auth_token"), std::nullopt);
  EXPECT_EQ(settings::read_setting("auth_token"), "secret-token");
  EXPECT_EQ(settings::get_settings(*database)->at("auth_token"), "secret-token");

  // Signing out stores the empty text.
  ASSERT_TRUE(settings::set_setting(*database, "auth_token", ""));
  EXPECT_EQ(settings::read_setting("auth_token"), "");
}

TEST_F(SettingsTest, AStoreThatRefusesTheWriteChangesNothing) {
  {
    auto connection = database->lock();
    // Planted with SQL, since set_setting would send the token to the credential store.
    ASSERT_TRUE((*connection)->exec("INSERT INTO settings VALUES ('auth_token', 'old')"));
  }
  fake.store.refuse_writes = true;
  auto result = settings::set_setting(*database, "auth_token", "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "credential store refused the write");
  // The old row must outlive a failed write to the store, or the user would be left with no token
  // at all.
  EXPECT_EQ(row("auth_token"), "old");
  EXPECT_EQ(settings::read_setting("auth_token"), "old");
}

TEST_F(SettingsTest, AnUnreadableStoreCountsAsNoToken) {
  // A token is present, so its absence below comes from the refused read alone.
  fake.store.token = "hidden";
  fake.store.refuse_reads = true;
  EXPECT_EQ(settings::read_setting("auth_token"), std::nullopt);
  EXPECT_EQ(settings::get_settings(*database)->count("auth_token"), 0u);
}

TEST_F(SettingsTest, ProperNounsRoundTripAsCompactJson) {
  auto empty = settings::get_proper_nouns(*database);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Covers quotes, which are escaped, a letter outside ASCII, which is kept as it is, and a
  // repeated name, which is not merged.
  std::vector<std::string> nouns = {"Tarnwick", "Jo \"JJ\" Smith", "Zoë", "Tarnwick"};
  ASSERT_TRUE(settings::set_proper_nouns(*database, nouns));
  EXPECT_EQ(row("proper_nouns_custom"), R"(["Tarnwick","Jo \"JJ\" Smith","Zoë","Tarnwick"])");
  EXPECT_EQ(*settings::get_proper_nouns(*database), nouns);

  ASSERT_TRUE(settings::set_proper_nouns(*database, {}));
  // Clearing the list stores an empty array; the row is not removed.
  EXPECT_EQ(row("proper_nouns_custom"), "[]");
  EXPECT_TRUE(settings::get_proper_nouns(*database)->empty());
}

TEST_F(SettingsTest, ProperNounsThatAreNotAnArrayOfTextsFail) {
  // An object, an array of numbers and text that is no JSON. set_setting stores each unchecked, so
  // the failure shows only when the nouns are read.
  for (const char* stored : {"{\"a\":1}", "[1,2]", "not json"}) {
    ASSERT_TRUE(settings::set_setting(*database, "proper_nouns_custom", stored));
    auto nouns = settings::get_proper_nouns(*database);
    ASSERT_FALSE(nouns) << stored;
    EXPECT_NE(nouns.error().message.find("[json.exception."), std::string::npos);
  }
  // Nesting deeper than outside JSON may is refused before it is read.
  std::string deep = std::string(65, '[') + std::string(65, ']');
  ASSERT_TRUE(settings::set_setting(*database, "proper_nouns_custom", deep));
  auto nouns = settings::get_proper_nouns(*database);
  ASSERT_FALSE(nouns);
  EXPECT_EQ(nouns.error().message, "the stored proper nouns nest deeper than 64 levels");
}

TEST_F(SettingsTest, ProperNounsReportADatabaseFailure) {
  {
    // The inner scope gives the lock back before the command below needs it.
    auto connection = database->lock();
    ASSERT_TRUE((*connection)->exec("DROP TABLE settings"));
  }
  auto nouns = settings::get_proper_nouns(*database);
  ASSERT_FALSE(nouns);
  EXPECT_EQ(nouns.error().message, "no such table: settings");
}

TEST_F(SettingsTest, EveryCommandRefusesAPoisonedDatabaseAndChangesNothing) {
  // The exception leaves the block while the lock is held, and releasing it during unwinding is
  // what poisons it.
  try {
    auto connection = database->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(settings::get_settings(*database).error().message, poisoned);
  EXPECT_EQ(settings::set_setting(*database, "language", "fr").error().message, poisoned);
  EXPECT_EQ(settings::set_setting(*database, "auth_token", "t").error().message, poisoned);
  EXPECT_EQ(settings::get_proper_nouns(*database).error().message, poisoned);
  EXPECT_EQ(settings::set_proper_nouns(*database, {"x"}).error().message, poisoned);
  // The refused token write never reached the credential store, so the lock is checked before the
  // store is touched.
  EXPECT_EQ(fake.store.writes, 0);
  // read_setting does not go through the poisoned lock, so it can still show that the rows are
  // unchanged.
  EXPECT_EQ(settings::read_setting("language"), "auto");
  EXPECT_EQ(settings::read_setting("proper_nouns_custom"), std::nullopt);
}

}  // namespace
