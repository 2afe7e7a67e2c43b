#include "store/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "core/paths.h"
#include "platform/credential_store.h"

namespace db {
namespace {

// Exit status of a start-up that cannot go on.
constexpr int kFatalExitStatus = 101;

// How long a quit's checkpoint waits, at most, for another program that reads
// or writes the database (a backup, the sqlite3 shell) to let go of it.
constexpr std::chrono::milliseconds kPatienceWithOtherPrograms{1000};

std::string schema_batch() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS history ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "raw_text TEXT NOT NULL, "
      "polished_text TEXT, "
      "language TEXT, "
      "duration_ms INTEGER, "
      "source_app TEXT DEFAULT '', "
      "audio_path TEXT, "
      "created_at TEXT NOT NULL DEFAULT (datetime('now')));\n"
      "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n";
  for (const auto& setting : kDefaultSettings) {
    sql += "INSERT OR IGNORE INTO settings (key, value) VALUES (" +
           sqlite::quote_literal(setting.key) + ", " + sqlite::quote_literal(setting.value) +
           ");\n";
  }
  return sql;
}

// Adds a column that older databases lack; a failure leaves the column missing.
void add_column_if_missing(sqlite::Connection& connection, std::string_view column,
                           const std::string& alter) {
  std::string probe = "SELECT " + std::string(column) + " FROM history LIMIT 0";
  if (!connection.prepare(probe)) (void)connection.exec(alter);
}

// A sign-in token left in the settings table by an older version moves into
// the credential store, so it no longer lies in the database in the clear.
// Readers keep seeing the same value: the store's entry when it has one (the
// row was shadowed anyway), else the row's value, which is written there first.
void move_legacy_token(sqlite::Connection& connection) {
  auto legacy = read_setting_on(connection, "auth_token");
  if (!legacy) return;
  auto& store = credentials::current();
  auto stored = store.read_token();
  bool store_has_entry = stored && stored->has_value();
  if (!store_has_entry && !store.write_token(*legacy)) return;  // keep the row for later
  (void)connection.exec("DELETE FROM settings WHERE key = 'auth_token'");
}

[[noreturn]] void end_start_up(const std::string& message, const TellUser& tell_user) {
  logging::line(message);
  if (tell_user) tell_user(message);
  std::exit(kFatalExitStatus);
}

}  // namespace

errors::Result<std::unique_ptr<Database>> open_database(const std::filesystem::path& data_dir) {
  if (auto ec = paths::create_private_dirs(data_dir)) {
    return errors::fail("could not create ~/.tarnwick directory: " +
                        errors::from_os(ec).display());
  }
  const std::filesystem::path file = data_dir / kDatabaseFile;
  // The step that failed, the file, and SQLite's own reason: what a user
  // needs to find and mend the file.
  auto failed = [&file](std::string_view step, const errors::AppError& reason) {
    return errors::fail(fmt::format("{}: {}: {}", step, file.string(), reason.display()));
  };
  auto connection = sqlite::Connection::open(file, sqlite::kSharedFlags);
  if (!connection) return failed("could not open SQLite database", connection.error());
  // A file the user may not write: SQLite would go on reading it, and put
  // its write-ahead log beside it before the first write failed.
  if (connection->is_read_only()) {
    return failed("could not open SQLite database", errors::AppError(sqlite3_errstr(SQLITE_READONLY)));
  }
  if (auto wal = connection->exec("PRAGMA journal_mode=WAL;"); !wal) {
    return failed("could not enable WAL mode", wal.error());
  }
  if (auto tables = connection->exec(schema_batch()); !tables) {
    return failed("could not initialize database tables", tables.error());
  }
  add_column_if_missing(*connection, "source_app",
                        "ALTER TABLE history ADD COLUMN source_app TEXT DEFAULT '';");
  add_column_if_missing(*connection, "audio_path", "ALTER TABLE history ADD COLUMN audio_path TEXT;");
  move_legacy_token(*connection);
  return std::make_unique<Database>(std::move(*connection), file);
}

std::unique_ptr<Database> init_database(const TellUser& tell_user) {
  auto home = paths::home_dir();
  if (!home) end_start_up("could not determine home directory", tell_user);
  auto database = open_database(paths::data_dir_in(*home));
  if (!database) end_start_up(database.error().display(), tell_user);
  return std::move(*database);
}

std::optional<ConnectionLock> checkpoint_for_quit(Database& database, std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  auto left = [deadline] {
    return std::max(std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()),
                    milliseconds(0));
  };
  // A poisoned mark does not matter here: only what was committed is copied.
  auto held = database.connection.lock_ignoring_poison_within(left());
  errors::Result<sqlite::Checkpoint> copied;
  if (held) {
    copied = (*held)->checkpoint_whole(std::min(kPatienceWithOtherPrograms, left()));
  } else {
    logging::line("[db] a command keeps the database past the quit's bound: checkpointing what it can");
    // What was committed, through a connection of this call's own.
    auto side = sqlite::Connection::open(database.file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    copied = side ? side->checkpoint_whole(std::min(kPatienceWithOtherPrograms, left())) : errors::fail(side.error());
  }
  const std::string file = database.file.string();
  if (!copied) {
    logging::line("[db] checkpoint at quit failed: " + copied.error().display());
  } else if (*copied == sqlite::Checkpoint::copied) {
    logging::line(fmt::format("[db] another program has the database open ({}): the file holds the whole "
                              "history, and its write-ahead log {}-wal stays beside it",
                              file, file));
  } else if (*copied == sqlite::Checkpoint::held_off) {
    logging::line(fmt::format("[db] another program has the database open ({}): the quit left the file as it "
                              "was, and its write-ahead log {}-wal, which holds the latest history, is kept",
                              file, file));
  }
  return held;
}

std::optional<std::string> read_setting_on(sqlite::Connection& connection, std::string_view key) {
  auto value =
      connection.query_text("SELECT value FROM settings WHERE key = " + sqlite::quote_literal(key));
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace db
