/*
 * Wraps SQLite's C handles in two owning classes that can be moved but not copied, and turns its
 * return codes into errors::Result values carrying the connection's message. A Connection is
 * opened first and prepares Statements; a Statement has its parameters bound, is stepped, and has
 * its columns read while it stands on a row. A Statement borrows the raw connection pointer for
 * its error texts, so the Connection must outlive its use.
 */
#include "store/sqlite.h"

#include <fmt/format.h>

#include <utility>

namespace sqlite {
namespace {

// The text belongs to the connection's latest failed call, so it is fetched before another call
// can replace it. db is null when SQLite could not even allocate a handle.
errors::AppError message_of(sqlite3* db) {
  return errors::AppError(db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

errors::Result<Connection> Connection::open(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  Connection connection(db);  // closes the handle on every road, failure included
  if (rc != SQLITE_OK) return errors::fail(message_of(db));
  // Codes now carry detail above the low byte, which is why later tests mask with 0xff:
  // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

errors::Result<void> Connection::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return errors::fail(last_error());
  }
  return {};
}

errors::Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length lets sql be a view without a terminating zero. Only the first statement in
  // it is compiled; with no tail pointer asked for, further text goes unreported.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    std::string message = sqlite3_errmsg(db_);
    int offset = sqlite3_error_offset(db_);
    if ((rc & 0xff) == SQLITE_ERROR && offset >= 0) {
      message = fmt::format("{} in {} at offset {}", message, sql, offset);
    }
    return errors::fail(std::move(message));
  }
  return Statement(db_, stmt);
}

errors::Result<std::string> Connection::query_text(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return errors::fail(statement.error());
  auto row = statement->step();
  if (!row) return errors::fail(row.error());
  if (!*row) return errors::fail(std::string(kNoRows));
  return statement->column_text(0);
}

errors::Result<Checkpoint> Connection::checkpoint_whole(std::chrono::milliseconds patience) {
  // SQLite asks this handler before it settles for less than the whole log,
  // and copies nothing once the connection is interrupted; every wait of
  // this call, the read below too, ends with the patience.
  struct Patience {
    sqlite3* db;
    std::chrono::steady_clock::time_point until;
  } waiting{db_, std::chrono::steady_clock::now() + patience};
  // Takes the place of the busy timeout during this call. Returning 1 makes SQLite try again and 0
  // makes it give up, so a patience of 100 ms allows about ten sleeps of 10 ms.
  sqlite3_busy_handler(
      db_,
      [](void* arg, int) {
        auto* waiting = static_cast<Patience*>(arg);
        if (std::chrono::steady_clock::now() < waiting->until) {
          sqlite3_sleep(10);
          return 1;
        }
        sqlite3_interrupt(waiting->db);
        return 0;
      },
      &waiting);
  // A connection that has not read the file yet does not know it has a log.
  int rc = sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
  // Both stay -1 if the read fails, so a busy or interrupted read ends as held_off below.
  int in_log = -1;
  int copied = -1;
  if (rc == SQLITE_OK) rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied);
  errors::AppError error = last_error();
  // Needed before returning, because the handler set above points at `waiting` in this stack
  // frame. The error text is taken first, while it is still the checkpoint's.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);  // the connection's own wait again
  switch (rc & 0xff) {
    case SQLITE_OK:
      return Checkpoint::emptied;
    case SQLITE_BUSY:
    case SQLITE_INTERRUPT:
      // With 40 frames in the log, 40 copied gives copied, though the log could not be emptied; 25
      // copied gives held_off.
      return in_log >= 0 && copied == in_log ? Checkpoint::copied : Checkpoint::held_off;
    default:
      return errors::fail(std::move(error));
  }
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

bool Connection::is_read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

errors::AppError Connection::last_error() const { return message_of(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

errors::Result<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return errors::fail(message_of(db_));
  return {};
}

errors::Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go once this returns.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

errors::Result<void> Statement::bind_optional_text(int index,
                                                   const std::optional<std::string>& text) {
  if (!text) return check_bind(sqlite3_bind_null(stmt_, index));
  return bind_text(index, *text);
}

errors::Result<void> Statement::bind_int64(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

errors::Result<void> Statement::bind_optional_int64(int index, std::optional<int64_t> value) {
  if (!value) return check_bind(sqlite3_bind_null(stmt_, index));
  return bind_int64(index, *value);
}

errors::Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return errors::fail(message_of(db_));
}

errors::Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return errors::fail(row.error());
    if (!*row) return {};
  }
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::column_is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::string Statement::column_text(int column) const {
  // Asked for before the size: this call may convert the value to UTF-8, and the byte count must
  // be that of the converted text. NULL gives a null pointer and so an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<int64_t> Statement::column_optional_int64(int column) const {
  // column_int64 would give 0 for NULL, the same as for a stored 0.
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

// Doubles each single quote so that the text stays one SQL literal: it's becomes 'it''s'.
std::string quote_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace sqlite
