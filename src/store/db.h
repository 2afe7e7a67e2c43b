// The program's one SQLite database: schema, migrations, default settings,
// and the shared connection behind its lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/guarded.h"
#include "store/sqlite.h"

namespace db {

inline constexpr std::string_view kDatabaseFile = "tarnwick.db";

using ConnectionLock = guarded::Guarded<sqlite::Connection>::Lock;

// The shared connection; used only while its lock is held.
struct Database {
  Database(sqlite::Connection connection, std::filesystem::path file)
      : connection(std::move(connection)), file(std::move(file)) {}
  guarded::Guarded<sqlite::Connection> connection;
  const std::filesystem::path file;  // tarnwick.db

  errors::Result<ConnectionLock> lock() { return connection.lock(); }
};

struct DefaultSetting {
  std::string_view key;
  std::string_view value;
};

// Inserted at every start where the key is missing, in this order.
inline constexpr DefaultSetting kDefaultSettings[] = {
    {"hotkey_hold_ms", "500"},
    {"hotkey", "CmdOrCtrl+Shift+Space"},
    {"auto_paste", "true"},
    {"auto_polish", "true"},
    {"language", "auto"},
    {"output_language", "auto"},
    {"interface_language", "en"},
    {"audio_device", "default"},
    {"translation_target", "none"},
    {"paste_hotkey", "Control+Shift+L"},
    {"asr_source", "cloud"},
    {"polish_source", "cloud"},
    {"history_retention", "forever"},
};

// Tells the user why start-up cannot go on, in `message` (already logged),
// before the process ends.
using TellUser = std::function<void(const std::string& message)>;

// Opens the database in the user's data directory; every failure it does not
// ignore is logged, told to the user, and ends the process (status 101).
std::unique_ptr<Database> init_database(const TellUser& tell_user = {});

// The steps of init_database on a given data directory; the error is the
// fatal start-up message: the fixed message, then for the database file its
// path and SQLite's reason ("could not enable WAL mode: /home/ana/.tarnwick/
// tarnwick.db: file is not a database"). The file itself is only ever opened:
// never renamed, truncated or replaced.
errors::Result<std::unique_ptr<Database>> open_database(const std::filesystem::path& data_dir);

// Quitting: copies the write-ahead log into the database file
// (wal_checkpoint(TRUNCATE)), so that the file alone holds every stored row
// (what a user carries to a new machine). It ends by `deadline`, whatever it
// waits for. A command writing now finishes first: this waits for the
// connection's lock, and returns it, so that the caller can keep every later
// command from writing until the process ends. A command that keeps the lock
// past the deadline does not hold the quit: a connection of this call's own
// then copies what no writer holds. Another program that has the database
// open (reading an older state, or writing) gets a second to let go, or what
// is left of the time; after that the file is left as it was, never copied
// in part (sqlite::Connection::checkpoint_whole), and the log says that its
// write-ahead log stays beside it. Failures are logged.
std::optional<ConnectionLock> checkpoint_for_quit(Database& database, std::chrono::steady_clock::time_point deadline);

// One setting read on the shared connection (the caller holds the lock). The
// key is written into the statement as a literal; absent on a missing row or
// any failure.
std::optional<std::string> read_setting_on(sqlite::Connection& connection, std::string_view key);

}  // namespace db
