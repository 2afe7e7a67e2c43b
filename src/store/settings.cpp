/*
 * Keeps settings as key/value rows in the database, with one exception: the sign-in token belongs
 * in the credential store, and its row is only a fallback. read_setting opens a connection of its
 * own and turns a failure into absence, while the other functions work through the caller's
 * Database, which they lock, and report what went wrong. The proper-noun list is one ordinary row
 * whose value is a JSON array of texts.
 */
#include "store/settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "platform/credential_store.h"

namespace settings {
namespace {

// An unreadable store counts as holding no token.
std::optional<std::string> stored_token() {
  auto token = credentials::current().read_token();
  if (!token) return std::nullopt;
  return *token;
}

std::optional<std::string> read_side_connection(std::string_view key) {
  auto data_dir = paths::data_dir();
  if (!data_dir) return std::nullopt;
  auto connection = sqlite::Connection::open(*data_dir / db::kDatabaseFile, sqlite::kSideFlags);
  if (!connection) return std::nullopt;
  auto statement = connection->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!statement || !statement->bind_text(1, key)) return std::nullopt;
  auto row = statement->step();
  // A failed step, no row and a NULL value all end as absent; without the NULL test column_text
  // would return an empty string instead.
  if (!row || !*row || statement->column_is_null(0)) return std::nullopt;
  return statement->column_text(0);
}

}  // namespace

std::optional<std::string> read_setting(std::string_view key) {
  if (key == kAuthTokenKey) {
    // Without a token in the credential store the lookup goes on to the table, where an older row
    // may still hold one.
    if (auto token = stored_token()) return token;
  }
  return read_side_connection(key);
}

errors::Result<std::map<std::string, std::string>> get_settings(db::Database& database) {
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  auto statement = (*connection)->prepare("SELECT key, value FROM settings");
  if (!statement) return errors::fail(statement.error());
  std::map<std::string, std::string> values;
  while (true) {
    auto row = statement->step();
    if (!row) return errors::fail(row.error());
    if (!*row) break;
    values[statement->column_text(0)] = statement->column_text(1);
  }
  // Done after the rows are read, so the credential store's token replaces an older auth_token
  // row; with no stored token such a row stays in the result.
  if (auto token = stored_token()) values[std::string(kAuthTokenKey)] = *token;
  return values;
}

errors::Result<void> set_setting(db::Database& database, std::string_view key,
                                 std::string_view value) {
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  if (key == kAuthTokenKey) {
    // The token never goes into the table; an older row of it is removed.
    if (auto written = credentials::current().write_token(value); !written) {
      return errors::fail(written.error());
    }
    // Reached only once the credential store has taken the token: a failed write returns above and
    // keeps the older row, which read_setting can still find.
    return (*connection)->exec("DELETE FROM settings WHERE key = 'auth_token'");
  }
  auto statement = (*connection)->prepare(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2");
  if (!statement) return errors::fail(statement.error());
  if (auto bound = statement->bind_text(1, key); !bound) return bound;
  if (auto bound = statement->bind_text(2, value); !bound) return bound;
  return statement->run();
}

errors::Result<std::vector<std::string>> get_proper_nouns(db::Database& database) {
  // Stands when the row is missing, and parses to an empty list.
  std::string stored = "[]";
  {
    auto connection = database.lock();
    if (!connection) return errors::fail(connection.error());
    // query_text reports a missing row as an error too, so the message text has to tell it from a
    // real failure.
    auto value = (*connection)->query_text(
        "SELECT value FROM settings WHERE key = 'proper_nouns_custom'");
    if (value) {
      stored = std::move(*value);
    } else if (value.error().message != sqlite::kNoRows) {
      // A database failure is not an empty list.
      return errors::fail(value.error());
    }
  }
  if (json_text::nests_deeper_than(stored, json_text::kMaxOutsideDepth)) {
    return errors::fail(fmt::format("the stored proper nouns nest deeper than {} levels", json_text::kMaxOutsideDepth));
  }
  try {
    // Not JSON, or not an array of texts: the JSON reader's own message.
    return nlohmann::json::parse(stored).get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    return errors::fail(unicode::excerpt(e.what()));  // it may quote the stored text
  }
}

errors::Result<void> set_proper_nouns(db::Database& database,
                                      const std::vector<std::string>& nouns) {
  // The whole list is replaced; an empty one is stored as an empty array, not removed.
  std::string text = json_text::dump(nlohmann::json(nouns));
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  auto statement = (*connection)->prepare(
      "INSERT INTO settings (key, value) VALUES ('proper_nouns_custom', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = ?1");
  if (!statement) return errors::fail(statement.error());
  if (auto bound = statement->bind_text(1, text); !bound) return bound;
  return statement->run();
}

}  // namespace settings
