// The history at 100,000 rows: one page of get_history (goal: well under
// 10 ms) and prune_expired at start-up, with nothing to prune and with half
// of the rows and their recordings expired.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "core/log.h"
#include "store/archive_files.h"
#include "store/history.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 100000;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy because it sorts, and needs at least one value. For an even count it gives the
// upper of the two middle values: element 100 of 200.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nothing in this program catches the exception, so a failed step ends the benchmark rather than
// leaving a figure from bad data.
void check(const errors::Result<void>& result) {
  if (!result) throw std::runtime_error(result.error().message);
}

// Rows like the pages save them; the first `expired` are 31 days old, and
// those have their recording in the archive.
void fill(db::Database& database, int expired) {
  auto archive = *audio_archive::audio_dir();
  auto connection = database.lock();
  sqlite::Connection& conn = **connection;
  // One transaction for all the rows; otherwise SQLite would commit each insert by itself, which
  // is far slower.
  check(conn.exec("BEGIN"));
  for (int i = 0; i < kRows; ++i) {
    // Consecutive numbers keep the names distinct, and each row's audio_path matches the file
    // written for it below.
    std::string name = fmt::format("{}.opus", 1741529159123 + i);
    auto insert = conn.prepare(
        "INSERT INTO history (raw_text, polished_text, source_app, audio_path, created_at) "
        "VALUES (?1, ?2, 'Mail', ?3, datetime('now', ?4))");
    check(insert->bind_text(1, fmt::format("so um this is dictation number {} of the day", i)));
    check(insert->bind_text(2, fmt::format("This is dictation number {} of the day.", i)));
    check(insert->bind_text(3, name));
    // With `expired` at 50,000, rows 0 to 49,999 fall outside the 30-day retention set at the end
    // and the rest lie well within it.
    check(insert->bind_text(4, i < expired ? "-31 days" : "-1 days"));
    check(insert->run());
    if (i < expired) std::ofstream(archive / name) << "OggS";
  }
  check(conn.exec("COMMIT"));
  // Replaces the value if it is there already, since main fills the same database three times.
  check(conn.exec("INSERT OR REPLACE INTO settings VALUES ('history_retention', '30days')"));
}

}  // namespace

int main() {
  test_support::TempHome home;
  auto database = std::move(*db::open_database(home.data_dir()));
  fill(*database, kRows / 2);
  logging::ScopedSink quiet([](std::string_view) {});

  std::vector<double> first_page, deep_page;
  for (int round = 0; round < 200; ++round) {
    auto start = Clock::now();
    // No limit and no offset given: the size check below relies on the default page being 100
    // rows.
    auto page = history::get_history(*database, std::nullopt, std::nullopt);
    first_page.push_back(millis_since(start));
    if (!page || page->size() != 100) throw std::runtime_error("bad page");
    start = Clock::now();
    // The same page size from the middle of the table, to show what a large offset adds.
    page = history::get_history(*database, 100, kRows / 2);
    deep_page.push_back(millis_since(start));
  }

  // A start that finds nothing old enough: the usual case.
  check(history::clear_history(*database));
  // The retention is still 30 days and every row is one day old, so this prune has to look but
  // finds nothing to delete.
  fill(*database, 0);
  auto start = Clock::now();
  history::prune_expired(*database);
  double prune_nothing = millis_since(start);

  check(history::clear_history(*database));
  // The table must be empty before this: rows left over from the previous fill would make the
  // count below wrong.
  fill(*database, kRows / 2);
  start = Clock::now();
  history::prune_expired(*database);
  double prune_half = millis_since(start);
  // The limit of -1 asks for every row, as in SQLite. Exactly the 50,000 recent ones must remain;
  // the check runs after the clock has stopped.
  auto left = history::get_history(*database, -1, 0);
  if (!left || left->size() != kRows / 2) throw std::runtime_error("prune removed the wrong rows");

  fmt::print("history of {} rows\n", kRows);
  fmt::print("  get_history, first page of 100:         {:8.3f} ms (median of 200)\n",
             median(first_page));
  fmt::print("  get_history, page of 100 at offset {}: {:8.3f} ms (median of 200)\n", kRows / 2,
             median(deep_page));
  fmt::print("  prune_expired, nothing expired:          {:8.1f} ms\n", prune_nothing);
  fmt::print("  prune_expired, {} rows and recordings: {:8.1f} ms\n", kRows / 2, prune_half);
  // Only the first page is held against the goal; the deep page and the prunes are for
  // information.
  fmt::print("history: {:.3f} ms per page (goal well under 10 ms)\n", median(first_page));
  return 0;
}
