// A thin RAII layer over SQLite: connections, statements, and errors as AppError.
// Texts are bound and read with explicit lengths, so a NUL inside a text survives.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace sqlite {

// The shared connection: read-write, create, URI names, no SQLite mutex (0x8046).
inline constexpr int kSharedFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A side connection: read-only, so it never creates the file (0x8001).
inline constexpr int kSideFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;

inline constexpr std::string_view kNoRows = "Query returned no rows";

class Statement;

// How a checkpoint_whole ended.
enum class Checkpoint {
  emptied,   // the file holds the whole log, and the log file is empty
  copied,    // the file holds the whole log; another connection still reads
             // it, so the log file stays as it is
  held_off,  // another connection reads an older state or writes: the file
             // is as it was, and the log holds what it lacks
};

class Connection {
 public:
  // Opens with extended result codes and the 5000 ms busy time-out.
  static errors::Result<Connection> open(const std::filesystem::path& file, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Runs a batch of statements.
  errors::Result<void> exec(const std::string& sql);
  errors::Result<Statement> prepare(std::string_view sql);

  // Prepares, binds nothing, and reads the first column of exactly one row as text.
  errors::Result<std::string> query_text(std::string_view sql);

  // Copies the write-ahead log into the database file whole, or nothing of
  // it. Beside a reader of an older state (another program's open read
  // transaction), SQLite's own checkpoints, PASSIVE and the waiting FULL,
  // RESTART and TRUNCATE alike, copy the pages whose last change in the log
  // that reader no longer needs, and nothing of the pages changed since: the
  // file alone then mixes two states, malformed until a later checkpoint ends
  // the copy. This one (TRUNCATE) waits at most `patience` for the other
  // connections, and when one is still in its way, stops before it writes
  // the first page.
  errors::Result<Checkpoint> checkpoint_whole(std::chrono::milliseconds patience);

  int64_t last_insert_rowid() const;
  int changes() const;
  // True when SQLite could open the file for reading only (a read-only file
  // opened for writing falls back to that without a word).
  bool is_read_only() const;
  // SQLite's message for the last failing call.
  errors::AppError last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters are 1-based, as in the SQL text (?1, ?2, ...).
  errors::Result<void> bind_text(int index, std::string_view text);
  errors::Result<void> bind_optional_text(int index, const std::optional<std::string>& text);
  errors::Result<void> bind_int64(int index, int64_t value);
  errors::Result<void> bind_optional_int64(int index, std::optional<int64_t> value);

  // true: a row is ready; false: the statement is done.
  errors::Result<bool> step();
  // Steps to the end (for statements that return no rows).
  errors::Result<void> run();

  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int column) const;
  bool column_is_null(int column) const;
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  int64_t column_int64(int column) const;
  std::optional<int64_t> column_optional_int64(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  errors::Result<void> check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs `body`, which returns an errors::Result, in one write transaction:
// BEGIN IMMEDIATE, and COMMIT once it has succeeded. When it or the commit
// fails, nothing of it stays.
template <class Body>
auto in_write_transaction(Connection& connection, Body body) -> decltype(body()) {
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return errors::fail(begun.error());
  auto result = body();
  if (result) {
    if (auto committed = connection.exec("COMMIT"); !committed) result = errors::fail(committed.error());
  }
  // Gone already when SQLite rolled the transaction back itself.
  if (!result) (void)connection.exec("ROLLBACK");
  return result;
}

// A text written as an SQL string literal: 'it''s'.
std::string quote_literal(std::string_view text);

}  // namespace sqlite
