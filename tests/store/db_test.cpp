#include "store/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "store/settings.h"
#include "support/fake_credential_store.h"
#include "support/temp_home.h"

namespace {

using test_support::TempHome;

std::vector<std::string> history_columns(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT name FROM pragma_table_info('history') ORDER BY cid");
  std::vector<std::string> names;
  while (*statement->step()) names.push_back(statement->column_text(0));
  return names;
}

std::unique_ptr<db::Database> open(const TempHome& home) {
  auto database = db::open_database(home.data_dir());
  EXPECT_TRUE(database) << database.error().message;
  return database ? std::move(*database) : nullptr;
}

TEST(DatabaseTest, FirstStartCreatesPrivateDirectoryTablesAndTheThirteenDefaults) {
  TempHome home;
  test_support::ScopedFakeStore store;
  auto database = db::init_database();

  struct stat info {};
  ASSERT_EQ(::stat(home.data_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "tarnwick.db"));

  auto settings = settings::get_settings(*database);
  ASSERT_TRUE(settings);
  std::map<std::string, std::string> expected;
  for (const auto& setting : db::kDefaultSettings) expected[std::string(setting.key)] = setting.value;
  EXPECT_EQ(*settings, expected);
  EXPECT_EQ(expected.size(), 13u);

  auto connection = database->lock();
  EXPECT_EQ(history_columns(**connection),
            (std::vector<std::string>{"id", "raw_text", "polished_text", "language", "duration_ms",
                                      "source_app", "audio_path", "created_at"}));
  EXPECT_EQ(*(*connection)->query_text("PRAGMA journal_mode"), "wal");
}

TEST(DatabaseTest, RestartKeepsChangedValuesAndBringsBackDeletedDefaults) {
  TempHome home;
  test_support::ScopedFakeStore store;
  {
    auto database = open(home);
    ASSERT_TRUE(settings::set_setting(*database, "hotkey", ""));
    auto connection = database->lock();
    ASSERT_TRUE((*connection)->exec("DELETE FROM settings WHERE key = 'language'"));
  }
  auto database = open(home);
  auto settings = settings::get_settings(*database);
  EXPECT_EQ(settings->at("hotkey"), "");
  EXPECT_EQ(settings->at("language"), "auto");
}

TEST(DatabaseTest, OldHistoryTableGainsTheTwoNewerColumns) {
  TempHome home;
  test_support::ScopedFakeStore store;
  std::filesystem::create_directories(home.data_dir());
  {
    auto old = sqlite::Connection::open(home.data_dir() / "tarnwick.db", sqlite::kSharedFlags);
    ASSERT_TRUE(old->exec(
        "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, raw_text TEXT NOT NULL, "
        "polished_text TEXT, language TEXT, duration_ms INTEGER, "
        "created_at TEXT NOT NULL DEFAULT (datetime('now')));"
        "INSERT INTO history (raw_text) VALUES ('from an old version');"));
  }
  auto database = open(home);
  auto connection = database->lock();
  auto columns = history_columns(**connection);
  EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()).count("source_app"), 1u);
  EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()).count("audio_path"), 1u);
  auto row = (*connection)->prepare("SELECT raw_text, source_app, audio_path FROM history");
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(row->column_text(0), "from an old version");
  EXPECT_EQ(row->column_optional_text(1), std::optional<std::string>(""));
  EXPECT_EQ(row->column_optional_text(2), std::nullopt);
}

TEST(DatabaseTest, FatalStartupFailuresCarryTheirMessages) {
  TempHome home;
  test_support::ScopedFakeStore store;
  // The data directory's place is taken by a file.
  std::ofstream(home.data_dir()) << "not a directory";
  auto blocked = db::open_database(home.data_dir());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message,
            "could not create ~/.tarnwick directory: Not a directory (os error 20)");

  // The database file's place is taken by a directory.
  auto other = test_support::make_temp_dir();
  std::filesystem::create_directories(other / "tarnwick.db");
  auto unopenable = db::open_database(other);
  ASSERT_FALSE(unopenable);
  EXPECT_EQ(unopenable.error().message, "could not open SQLite database: unable to open database file");
  std::filesystem::remove_all(other);
}

TEST(DatabaseDeathTest, NoHomeDirectoryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        paths::ScopedHomeOverride none(std::nullopt);
        db::init_database();
      },
      testing::ExitedWithCode(101), "could not determine home directory");
}

TEST(DatabaseTest, PrepareErrorsNameTheStatementAndOffset) {
  TempHome home;
  test_support::ScopedFakeStore store;
  auto database = open(home);
  auto connection = database->lock();
  auto statement = (*connection)->prepare("SELECT nope FROM settings");
  ASSERT_FALSE(statement);
  EXPECT_EQ(statement.error().message, "no such column: nope in SELECT nope FROM settings at offset 7");
  auto no_row = (*connection)->query_text("SELECT value FROM settings WHERE key = 'missing'");
  EXPECT_EQ(no_row.error().message, "Query returned no rows");
}

struct LegacyTokenCase {
  const char* name;
  std::optional<std::string> store_entry;
  bool store_refuses_writes;
  bool row_remains;
  std::string token_seen;
};

void PrintTo(const LegacyTokenCase& c, std::ostream* out) { *out << c.name; }

class LegacyTokenTest : public testing::TestWithParam<LegacyTokenCase> {};

TEST_P(LegacyTokenTest, LegacyRowMovesIntoTheStoreWithoutChangingWhatReadersSee) {
  const auto& c = GetParam();
  TempHome home;
  test_support::ScopedFakeStore store;
  {
    auto database = open(home);
    auto connection = database->lock();
    ASSERT_TRUE((*connection)->exec("INSERT INTO settings VALUES ('auth_token', 'legacy-token')"));
  }
  store.store.token = c.store_entry;
  store.store.refuse_writes = c.store_refuses_writes;

  auto database = open(home);
  {
    auto connection = database->lock();
    EXPECT_EQ(db::read_setting_on(**connection, "auth_token").has_value(), c.row_remains);
  }
  EXPECT_EQ(settings::read_setting("auth_token"), c.token_seen);
  EXPECT_EQ(settings::get_settings(*database)->at("auth_token"), c.token_seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyTokenTest,
    testing::Values(
        LegacyTokenCase{"moved", std::nullopt, false, false, "legacy-token"},
        LegacyTokenCase{"store_refuses", std::nullopt, true, true, "legacy-token"},
        LegacyTokenCase{"store_already_has_one", "newer-token", false, false, "newer-token"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
