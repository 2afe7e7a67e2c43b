#include "store/history.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/log.h"
#include "core/unicode_text.h"
#include "store/archive_files.h"

namespace history {
namespace {

using sqlite::Connection;
using sqlite::Statement;

errors::Result<Statement> prepare_with_id(Connection& connection, std::string_view sql,
                                          int64_t id) {
  auto statement = connection.prepare(sql);
  if (!statement) return errors::fail(statement.error());
  if (auto bound = statement->bind_int64(1, id); !bound) return errors::fail(bound.error());
  return statement;
}

bool is_text(const Statement& row, int column) { return row.column_type(column) == SQLITE_TEXT; }
bool is_optional(const Statement& row, int column, int type) {
  int actual = row.column_type(column);
  return actual == type || actual == SQLITE_NULL;
}

// A row whose columns do not have the entry's types (a NULL raw_text, say)
// cannot be shown and is left out.
std::optional<HistoryEntry> read_entry(const Statement& row) {
  bool readable = row.column_type(0) == SQLITE_INTEGER && is_text(row, 1) &&
                  is_optional(row, 2, SQLITE_TEXT) && is_optional(row, 3, SQLITE_TEXT) &&
                  is_optional(row, 4, SQLITE_INTEGER) && is_optional(row, 5, SQLITE_TEXT) &&
                  is_optional(row, 6, SQLITE_TEXT) && is_text(row, 7);
  if (!readable) return std::nullopt;
  return HistoryEntry{
      .id = row.column_int64(0),
      .raw_text = row.column_text(1),
      .polished_text = row.column_optional_text(2),
      .language = row.column_optional_text(3),
      .duration_ms = row.column_optional_int64(4),
      .source_app = row.column_optional_text(5),
      .audio_path = row.column_optional_text(6),
      .created_at = row.column_text(7),
  };
}

// The archive names of a one-column query. Non-text values are skipped, and a
// failure while stepping ends the collection: the rows are deleted anyway, and
// a recording left behind costs only disk space.
std::vector<std::string> collect_names(Statement& statement) {
  std::vector<std::string> names;
  while (true) {
    auto row = statement.step();
    if (!row || !*row) return names;
    if (is_text(statement, 0)) names.push_back(statement.column_text(0));
  }
}

// Which rows a deletion takes: a fixed condition on the history's columns,
// with the value bound to ?1 when it has one.
struct Rows {
  std::string_view condition;
  std::function<errors::Result<void>(Statement&)> bind = [](Statement&) -> errors::Result<void> { return {}; };
};

// Deletes the rows in one transaction, and only once they are gone (the
// transaction committed) removes the recordings they named that no other row
// names, ignoring what comes of each removal. A deletion that fails (another
// program holding a write transaction past the busy time-out, a quit while it
// waits) leaves every row with its recording. Returns the number of rows
// deleted and of recordings it set out to remove.
errors::Result<std::pair<int, size_t>> delete_rows_then_recordings(Connection& connection, const Rows& rows) {
  auto prepare = [&](std::string_view sql) -> errors::Result<Statement> {
    auto statement = connection.prepare(fmt::format(fmt::runtime(sql), rows.condition));
    if (!statement) return errors::fail(statement.error());
    if (auto bound = rows.bind(*statement); !bound) return errors::fail(bound.error());
    return statement;
  };
  using Deleted = std::pair<int, std::vector<std::string>>;  // the rows, the recordings to remove
  auto deleted = sqlite::in_write_transaction(connection, [&]() -> errors::Result<Deleted> {
    auto select = prepare(
        "SELECT DISTINCT audio_path FROM history WHERE ({0}) AND audio_path IS NOT NULL AND audio_path NOT IN "
        "(SELECT audio_path FROM history WHERE NOT ({0}) AND audio_path IS NOT NULL)");
    if (!select) return errors::fail(select.error());
    auto names = collect_names(*select);
    auto remove = prepare("DELETE FROM history WHERE {}");
    if (!remove) return errors::fail(remove.error());
    if (auto ran = remove->run(); !ran) return errors::fail(ran.error());
    return std::pair{connection.changes(), std::move(names)};
  });
  if (!deleted) return errors::fail(deleted.error());
  for (const auto& name : deleted->second) (void)audio_archive::delete_audio(name);
  return std::pair{deleted->first, deleted->second.size()};
}

errors::Result<int64_t> insert_entry(Connection& connection, std::string_view raw_text,
                                     const std::optional<std::string>& polished_text,
                                     const std::optional<std::string>& source_app,
                                     const std::optional<std::string>& audio_path) {
  auto statement = connection.prepare(
      "INSERT INTO history (raw_text, polished_text, source_app, audio_path) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return errors::fail(statement.error());
  for (auto bound : {statement->bind_text(1, raw_text),
                     statement->bind_optional_text(2, polished_text),
                     statement->bind_text(3, source_app.value_or("")),
                     statement->bind_optional_text(4, audio_path)}) {
    if (!bound) return errors::fail(bound.error());
  }
  if (auto ran = statement->run(); !ran) return errors::fail(ran.error());
  return connection.last_insert_rowid();
}

errors::Result<bool> is_named_by_a_row(Connection& connection, const std::string& name) {
  auto select = connection.prepare("SELECT 1 FROM history WHERE audio_path = ?1 LIMIT 1");
  if (!select) return errors::fail(select.error());
  if (auto bound = select->bind_text(1, name); !bound) return errors::fail(bound.error());
  return select->step();
}

// The recording of an entry that could not be stored goes with it (the page
// says that the dictation was not saved), unless a row names it already
// (then it is that entry's).
void remove_unnamed_recording(Connection& connection, const std::string& name,
                              const errors::AppError& cause) {
  if (!audio_archive::is_bare_file_name(name)) return;
  std::string what = fmt::format("recording {} of an entry that could not be stored ({})",
                                 unicode::excerpt(name), unicode::excerpt(cause.display()));
  auto named = is_named_by_a_row(connection, name);
  if (!named) {
    logging::line(fmt::format("[history] Kept the {}: cannot tell whether another entry names it: {}",
                              what, unicode::excerpt(named.error().display())));
    return;
  }
  if (*named) return;
  auto removed = audio_archive::delete_audio(name);
  if (!removed) {
    logging::line(fmt::format("[history] Could not remove the {}: {}", what,
                              unicode::excerpt(removed.error().display())));
    return;
  }
  // Gone already: nothing was removed, so nothing is said.
  if (*removed) logging::line(fmt::format("[history] Removed the {}", what));
}

std::optional<int> retention_days(std::string_view retention) {
  if (retention == "7days") return 7;
  if (retention == "30days") return 30;
  if (retention == "90days") return 90;
  return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const HistoryEntry& entry) {
  auto optional = [](const auto& value) -> nlohmann::ordered_json {
    if (!value) return nullptr;
    return *value;
  };
  json = nlohmann::ordered_json{
      {"id", entry.id},
      {"raw_text", entry.raw_text},
      {"polished_text", optional(entry.polished_text)},
      {"language", optional(entry.language)},
      {"duration_ms", optional(entry.duration_ms)},
      {"source_app", optional(entry.source_app)},
      {"audio_path", optional(entry.audio_path)},
      {"created_at", entry.created_at},
  };
}

errors::Result<std::vector<HistoryEntry>> get_history(db::Database& database,
                                                      std::optional<int64_t> limit,
                                                      std::optional<int64_t> offset) {
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  auto statement = (*connection)->prepare(
      "SELECT id, raw_text, polished_text, language, duration_ms, source_app, audio_path, "
      "created_at FROM history ORDER BY id DESC LIMIT ?1 OFFSET ?2");
  if (!statement) return errors::fail(statement.error());
  if (auto bound = statement->bind_int64(1, limit.value_or(kDefaultLimit)); !bound) {
    return errors::fail(bound.error());
  }
  if (auto bound = statement->bind_int64(2, offset.value_or(0)); !bound) {
    return errors::fail(bound.error());
  }
  std::vector<HistoryEntry> entries;
  while (true) {
    // A failure here fails the page: a shorter list would pass for the end of
    // the history.
    auto row = statement->step();
    if (!row) return errors::fail(row.error());
    if (!*row) return entries;
    if (auto entry = read_entry(*statement)) entries.push_back(std::move(*entry));
  }
}

errors::Result<int64_t> save_history(db::Database& database, std::string_view raw_text,
                                     const std::optional<std::string>& polished_text,
                                     const std::optional<std::string>& source_app,
                                     const std::optional<std::string>& audio_path) {
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  auto id = insert_entry(**connection, raw_text, polished_text, source_app, audio_path);
  if (!id && audio_path) remove_unnamed_recording(**connection, *audio_path, id.error());
  return id;
}

errors::Result<int64_t> save_history_at_quit(db::Database& database, std::string_view raw_text,
                                             const std::optional<std::string>& polished_text,
                                             const std::optional<std::string>& audio_path) {
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  return insert_entry(**connection, raw_text, polished_text, std::nullopt, audio_path);
}

errors::Result<void> delete_history(db::Database& database, int64_t id) {
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  auto deleted = delete_rows_then_recordings(
      **connection, {"id = ?1", [id](Statement& statement) { return statement.bind_int64(1, id); }});
  if (!deleted) return errors::fail(deleted.error());
  return {};
}

errors::Result<void> clear_history(db::Database& database) {
  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  auto deleted = delete_rows_then_recordings(**connection, {"1"});
  if (!deleted) return errors::fail(deleted.error());
  return {};
}

void prune_expired(db::Database& database) {
  auto connection = database.lock();
  if (!connection) return;
  Connection& conn = **connection;
  std::string retention = db::read_setting_on(conn, "history_retention").value_or("forever");
  auto days = retention_days(retention);
  if (!days) return;

  // The cut-off is taken once, so the rows deleted are exactly those whose
  // recordings were collected.
  auto cutoff = conn.query_text(fmt::format("SELECT datetime('now', '-{} days')", *days));
  if (!cutoff) return;
  auto deleted = delete_rows_then_recordings(
      conn, {"created_at < ?1", [&](Statement& statement) { return statement.bind_text(1, *cutoff); }});
  if (!deleted) return;
  if (auto [rows, recordings] = *deleted; rows > 0) {
    logging::line(fmt::format(
        "[history] Pruned {} expired rows (retention: {}, audio files removed: {})", rows,
        retention, recordings));
  }
}

errors::Result<std::string> retry_history(db::Database& database, int64_t id,
                                          const CloudDictation& dictate) {
  std::string audio_name;
  {
    auto connection = database.lock();
    if (!connection) return errors::fail(connection.error());
    auto select = prepare_with_id(**connection, "SELECT audio_path FROM history WHERE id = ?1", id);
    if (!select) return errors::fail(select.error());
    auto row = select->step();
    if (!row) return errors::fail(row.error());
    if (!*row) return errors::fail(std::string(sqlite::kNoRows));
    auto name = select->column_optional_text(0);
    if (!name) return errors::fail(std::string(kNoArchivedAudio));
    audio_name = std::move(*name);
  }

  std::optional<std::string> language_hint;
  {
    auto connection = database.lock();
    if (!connection) return errors::fail(connection.error());
    auto language = db::read_setting_on(**connection, "language");
    if (language && !language->empty() && *language != "auto") language_hint = language;
  }
  // A retry always asks for the standard polish, whatever the settings say now.
  cloud::DictateOptions request{.input_language = std::move(language_hint),
                                .polish_preset = "refined",
                                .translate_to = std::nullopt,
                                .auto_polish = true};

  // Neither the read nor the upload holds the database.
  auto audio = audio_archive::read_audio(audio_name);
  if (!audio) return errors::fail(audio.error());
  auto answer = dictate(*audio, request);
  if (!answer) return errors::fail(answer.error());
  // A blank text is never stored as the entry's text: a blank final text
  // gives way to the transcript, and with both blank the entry stays as it was.
  if (unicode::is_blank(answer->final_text)) {
    if (unicode::is_blank(answer->raw_text)) return errors::fail(std::string(kNoTextHeard));
    answer->final_text = answer->raw_text;
  }
  std::optional<std::string> polished;
  if (answer->final_text != answer->raw_text) polished = answer->final_text;

  auto connection = database.lock();
  if (!connection) return errors::fail(connection.error());
  auto update = (*connection)->prepare(
      "UPDATE history SET raw_text = ?1, polished_text = ?2 WHERE id = ?3");
  if (!update) return errors::fail(update.error());
  for (auto bound : {update->bind_text(1, answer->raw_text),
                     update->bind_optional_text(2, polished), update->bind_int64(3, id)}) {
    if (!bound) return errors::fail(bound.error());
  }
  if (auto ran = update->run(); !ran) return errors::fail(ran.error());
  return std::move(answer->final_text);
}

errors::Result<void> save_history_audio(std::string_view file_name, std::string_view target_path) {
  if (auto bare = audio_archive::check_bare_file_name(file_name); !bare) {
    return errors::fail(bare.error());
  }
  // The system would read a path only up to its first NUL.
  if (target_path.find('\0') != std::string_view::npos) {
    return errors::fail("Invalid target path: " + errors::debug_quoted(unicode::excerpt(target_path)));
  }
  auto source = audio_archive::archive_path(file_name);
  if (!source) return errors::fail(source.error());
  std::filesystem::path target(target_path);

  struct stat source_stat {};
  if (::stat(source->c_str(), &source_stat) != 0) return errors::fail(errors::from_errno(errno));
  // Exporting a recording onto itself: copying would empty the file first.
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) == 0 && target_stat.st_dev == source_stat.st_dev &&
      target_stat.st_ino == source_stat.st_ino) {
    return {};
  }
  std::error_code ec;
  std::filesystem::copy_file(*source, target, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) return errors::fail(errors::from_os(ec));
  return {};
}

}  // namespace history
