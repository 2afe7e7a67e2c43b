#include "store/db.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "core/log.h"
#include "store/history.h"
#include "store/settings.h"
#include "support/fake_credential_store.h"
#include "support/files.h"
#include "support/sqlite_shell.h"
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

}

// A database file that cannot be used: the fixed message, the file's path
// and SQLite's own reason; the user's file is left exactly as it was, and
// nothing is put beside it. (A read-only file or directory is met only by a
// user without root's rights: the real program's start-up test has those.)
TEST(DatabaseTest, AnUnusableFileIsNamedWithSQLitesReasonAndLeftAsItWas) {
  test_support::ScopedFakeStore store;
  std::string garbage;
  for (int i = 0; i < 200; ++i) garbage += "not a database, but the user's own notes\n";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file)> arrange;
    std::string step;
    std::string reason;
  };
  const Case cases[] = {
      {"garbage bytes", [&](const auto& file) { test_support::write_file(file, garbage); },
       "could not enable WAL mode", "file is not a database"},
      {"a directory in the file's place", [](const auto& file) { std::filesystem::create_directories(file / "inside"); },
       "could not open SQLite database", "unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = test_support::make_temp_dir();
    const auto file = dir / "tarnwick.db";
    c.arrange(file);
    auto listing = [&] {
      std::set<std::string> names;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) names.insert(entry.path());
      return names;
    };
    const auto before = listing();
    const std::string bytes = std::filesystem::is_regular_file(file) ? test_support::read_file(file) : "";

    auto opened = db::open_database(dir);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, c.step + ": " + file.string() + ": " + c.reason);
    EXPECT_EQ(listing(), before);
    if (std::filesystem::is_regular_file(file)) {
      EXPECT_EQ(test_support::read_file(file), bytes);
    }
    std::filesystem::remove_all(dir);
  }
}

// Started from the menu, the program says why it ends: the message is
// logged, then handed to what shows it to the user, then the process ends.
TEST(DatabaseDeathTest, AFailedStartIsLoggedAndToldToTheUserBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempHome home;
  std::filesystem::create_directories(home.data_dir());
  test_support::write_file(home.data_dir() / "tarnwick.db", "not a database");
  const std::string message =
      "could not enable WAL mode: " + (home.data_dir() / "tarnwick.db").string() + ": file is not a database";
  EXPECT_EXIT(
      {
        db::init_database([&](const std::string& told) {
          if (told == message) std::fputs("told the user\n", stderr);
        });
      },
      // The child runs the test again, in a home of its own.
      testing::ExitedWithCode(101),
      "could not enable WAL mode: /.*/\\.tarnwick/tarnwick\\.db: file is not a database\ntold the user");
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

// The history as a copy of `file` holds it, with `beside` copied along (the
// write-ahead log "-wal"): its texts in id order, or as the one text
// "unreadable: " and why (a file that is not whole fails SQLite's integrity
// check).
std::vector<std::string> rows_in_a_copy(const std::filesystem::path& file, std::vector<std::string> beside = {}) {
  auto dir = test_support::make_temp_dir();
  std::filesystem::copy_file(file, dir / "copy.db");
  for (const auto& suffix : beside) std::filesystem::copy_file(file.string() + suffix, dir / ("copy.db" + suffix));
  auto read = [&]() -> errors::Result<std::vector<std::string>> {
    auto copy = sqlite::Connection::open(dir / "copy.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!copy) return errors::fail(copy.error());
    auto whole = copy->query_text("PRAGMA integrity_check");
    if (!whole) return errors::fail(whole.error());
    if (*whole != "ok") return errors::fail(*whole);
    auto select = copy->prepare("SELECT raw_text FROM history ORDER BY id");
    if (!select) return errors::fail(select.error());
    std::vector<std::string> texts;
    for (auto row = select->step(); row && *row; row = select->step()) texts.push_back(select->column_text(0));
    return texts;
  };
  auto texts = read();
  std::filesystem::remove_all(dir);
  return texts ? *texts : std::vector<std::string>{"unreadable: " + texts.error().message};
}

// What a user backs up or carries to another machine: tarnwick.db alone,
// without the write-ahead log beside it.
std::vector<std::string> rows_in_the_file_alone(const std::filesystem::path& file) { return rows_in_a_copy(file); }

// The deadline `wait` from now.
std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}

// A quit's checkpoint, taking at most `wait`: whether it got the database's
// lock, and the lines it logged.
struct Quit {
  bool locked = false;
  std::vector<std::string> lines;
};
Quit quit(db::Database& database, std::chrono::milliseconds wait) {
  Quit outcome;
  logging::ScopedSink sink([&](std::string_view line) { outcome.lines.emplace_back(line); });
  outcome.locked = db::checkpoint_for_quit(database, in(wait)).has_value();
  return outcome;
}

// What a quit logs when another program kept it from copying the log.
std::string left_as_it_was(const db::Database& database) {
  const std::string file = database.file.string();
  return fmt::format(
      "[db] another program has the database open ({}): the quit left the file as it was, and its write-ahead log "
      "{}-wal, which holds the latest history, is kept",
      file, file);
}

void save_three(db::Database& database) {
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_TRUE(history::save_history(database, text, std::nullopt, std::nullopt, std::nullopt));
  }
}

const std::vector<std::string> kThree = {"one", "two", "three"};

TEST(DatabaseTest, AQuitPutsEveryRowIntoTheDatabaseFileAndKeepsLaterCommandsOut) {
  TempHome home;
  auto database = open(home);
  save_three(*database);
  // Before: the rows, and even the tables, live only in the write-ahead log.
  EXPECT_EQ(rows_in_the_file_alone(database->file), std::vector<std::string>{"unreadable: no such table: history"});

  auto held = db::checkpoint_for_quit(*database, in(std::chrono::seconds(5)));
  ASSERT_TRUE(held);
  EXPECT_EQ(rows_in_the_file_alone(database->file), kThree);
  EXPECT_EQ(std::filesystem::file_size(home.data_dir() / "tarnwick.db-wal"), 0u);

  // Until the process ends, a command waits instead of writing.
  auto later = std::async(std::launch::async, [&] {
    return history::save_history(*database, "too late", std::nullopt, std::nullopt, std::nullopt);
  });
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held.reset();
  EXPECT_TRUE(later.get());
}

// A command that keeps the database past the bound does not hold the quit:
// what was committed still reaches the file.
TEST(DatabaseTest, AQuitDoesNotWaitLongerThanItsBoundForACommand) {
  TempHome home;
  auto database = open(home);
  save_three(*database);
  std::promise<void> taken, release;
  std::thread command([&] {
    auto lock = database->lock();
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();

  Quit ended = quit(*database, std::chrono::milliseconds(100));
  release.set_value();
  command.join();
  EXPECT_FALSE(ended.locked);
  EXPECT_EQ(ended.lines, std::vector<std::string>{
                       "[db] a command keeps the database past the quit's bound: checkpointing what it can"});
  EXPECT_EQ(rows_in_the_file_alone(database->file), kThree);
}

// Another program in a write transaction gets what is left of the quit's
// time, not a second on top of it; the file stays as it was.
TEST(DatabaseTest, AQuitBesideAWriterEndsByItsDeadline) {
  TempHome home;
  auto database = open(home);
  save_three(*database);
  auto writer = sqlite::Connection::open(database->file, sqlite::kSharedFlags);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));

  auto started = std::chrono::steady_clock::now();
  Quit ended = quit(*database, std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(ended.locked);
  // Room for a slow machine, but less than the second another program gets
  // when the quit has the time.
  EXPECT_LT(took, std::chrono::milliseconds(900)) << "the checkpoint waited past the quit's deadline";
  EXPECT_EQ(ended.lines, std::vector<std::string>{left_as_it_was(*database)});
  EXPECT_EQ(rows_in_the_file_alone(database->file), std::vector<std::string>{"unreadable: no such table: history"});
  EXPECT_TRUE(writer->exec("ROLLBACK"));
}

// Another program that has the database open: the sqlite3 shell, or a second
// connection of this process, in a read transaction begun before the last
// rows were stored.
enum class OtherReader { sqlite3_shell, second_connection };

void PrintTo(OtherReader reader, std::ostream* out) {
  *out << (reader == OtherReader::sqlite3_shell ? "the sqlite3 shell" : "a second connection");
}

class AQuitBesideAReader : public testing::TestWithParam<OtherReader> {
 protected:
  struct Reading {
    std::string rows;           // what its count of the history says
    std::function<void()> end;  // ends its transaction
  };

  Reading begin_reading(const std::filesystem::path& file) {
    const std::string count = "SELECT count(*) FROM history";
    if (GetParam() == OtherReader::sqlite3_shell) {
      auto shell = std::make_shared<test_support::SqliteShellReading>(file, count);
      return {shell->answer(), [shell] { shell->end(); }};
    }
    auto connection =
        std::make_shared<sqlite::Connection>(std::move(*sqlite::Connection::open(file, sqlite::kSideFlags)));
    EXPECT_TRUE(connection->exec("BEGIN"));
    return {*connection->query_text(count), [connection] { EXPECT_TRUE(connection->exec("COMMIT")); }};
  }
};

// The reader holds the state after a dozen long rows, which moved the history
// onto new pages; one more row changed the last of them. SQLite's own
// checkpoints would copy the pages the reader no longer needs, but not that
// last one, and leave the file alone malformed. The quit waits a second for
// the reader, then leaves the file as it was (whole, with the rows of the
// quit before) and keeps the write-ahead log, which holds the rest.
TEST_P(AQuitBesideAReader, IsQuickLeavesTheFileWholeAndLosesNothing) {
  TempHome home;
  auto database = open(home);
  save_three(*database);
  ASSERT_TRUE(db::checkpoint_for_quit(*database, in(std::chrono::seconds(5))));  // the quit before

  std::vector<std::string> all = kThree;
  for (int i = 0; i < 12; ++i) {
    all.push_back(fmt::format("{:02} {}", i, std::string(600, 'a' + i)));
    ASSERT_TRUE(history::save_history(*database, all.back(), std::nullopt, std::nullopt, std::nullopt));
  }
  auto reader = begin_reading(database->file);
  EXPECT_EQ(reader.rows, "15");
  all.push_back("the last one");
  ASSERT_TRUE(history::save_history(*database, all.back(), std::nullopt, std::nullopt, std::nullopt));

  auto started = std::chrono::steady_clock::now();
  Quit ended = quit(*database, std::chrono::seconds(5));
  EXPECT_TRUE(ended.locked);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(1));  // the reader's second
  EXPECT_LT(took, std::chrono::seconds(3)) << "the quit waited out SQLite's busy time-out";
  EXPECT_EQ(ended.lines, std::vector<std::string>{left_as_it_was(*database)});
  EXPECT_EQ(rows_in_the_file_alone(database->file), kThree);
  EXPECT_EQ(rows_in_a_copy(database->file, {"-wal"}), all);

  // Once the reader lets go, the next quit puts everything into the file.
  reader.end();
  EXPECT_TRUE(db::checkpoint_for_quit(*database, in(std::chrono::seconds(5))));
  EXPECT_EQ(rows_in_the_file_alone(database->file), all);
}

// A reader of the newest state needs nothing the file lacks: the whole log
// goes into the file, which then holds every row, and the log stays beside it.
TEST_P(AQuitBesideAReader, OfTheNewestStatePutsEveryRowIntoTheFile) {
  TempHome home;
  auto database = open(home);
  save_three(*database);
  auto reader = begin_reading(database->file);
  EXPECT_EQ(reader.rows, "3");

  Quit ended = quit(*database, std::chrono::seconds(5));
  EXPECT_TRUE(ended.locked);
  const std::string file = database->file.string();
  EXPECT_EQ(ended.lines, std::vector<std::string>{fmt::format(
                       "[db] another program has the database open ({}): the file holds the whole history, "
                       "and its write-ahead log {}-wal stays beside it",
                       file, file)});
  EXPECT_EQ(rows_in_the_file_alone(database->file), kThree);
  reader.end();
}

INSTANTIATE_TEST_SUITE_P(Readers, AQuitBesideAReader,
                         testing::Values(OtherReader::sqlite3_shell, OtherReader::second_connection),
                         [](const auto& info) {
                           return info.param == OtherReader::sqlite3_shell ? "Sqlite3Shell" : "SecondConnection";
                         });

}  // namespace
