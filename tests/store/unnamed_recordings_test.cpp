#include "store/unnamed_recordings.h"

#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "store/archive_files.h"
#include "store/history.h"
#include "support/files.h"
#include "support/poison.h"
#include "support/temp_home.h"

namespace {

using test_support::list_dir;
using test_support::TempHome;

// A private home with the program's database and archive.
struct Home {
  TempHome home;
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));
  std::filesystem::path archive = *audio_archive::audio_dir();
  std::filesystem::path outside = home.home() / "outside.opus";

  void exec(const std::string& sql) {
    auto connection = database->lock();
    ASSERT_TRUE((*connection)->exec(sql)) << sql;
  }

  void save(std::optional<std::string> audio_path) {
    ASSERT_TRUE(history::save_history(*database, "text", std::nullopt, std::nullopt, audio_path));
  }

  // The archive after a crash: recordings with and without entries, and
  // what is not a recording of the archive's naming.
  void arrange() {
    for (auto name : {"1741529159001.opus", "1741529159002.opus", "1741529159003.opus", "1741529160004.opus",
                      "notes.opus", "1741529159005.ogg", "x1741529159006.opus"}) {
      test_support::write_file(archive / name, "OggS");
    }
    test_support::write_file(outside, "the link's target");
    std::filesystem::create_symlink(outside, archive / "1741529159007.opus");
    std::filesystem::create_directory(archive / "1741529159008.opus");
    save("1741529159001.opus");
    save(std::nullopt);
    save("1741529159003.opus");
    save("1741529159009.opus");  // a recording already gone
  }

  std::vector<std::string> sweep() {
    std::vector<std::string> lines;
    logging::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    history::name_unnamed_recordings(*database);
    return lines;
  }

  // "raw_text | polished_text | audio_path | created_at" of each entry, oldest first.
  std::vector<std::string> rows() {
    std::vector<std::string> rows;
    const auto entries = *history::get_history(*database, -1, 0);
    for (const auto& entry : entries) {
      rows.insert(rows.begin(), entry.raw_text + " | " + entry.polished_text.value_or("null") + " | " +
                                    entry.audio_path.value_or("null") + " | " + entry.created_at);
    }
    return rows;
  }
};

class UnnamedRecordingsTest : public testing::Test, protected Home {};

// Only regular files of the archive's own naming that no entry names get an
// entry, each made at the time of its recording; no file is removed, and
// links (and what they lead to), folders and other names stay as they were.
TEST_F(UnnamedRecordingsTest, GivesEachRecordingNoEntryNamesAnEntryWithoutAText) {
  arrange();
  auto files = list_dir(archive);
  auto before = rows();
  EXPECT_EQ(sweep(), std::vector<std::string>{
                         "[history] Added 2 entries without a text for the recordings that no entry named, to "
                         "transcribe from the History tab: 1741529159002.opus, 1741529160004.opus"});
  EXPECT_EQ(list_dir(archive), files);
  EXPECT_EQ(test_support::read_file(outside), "the link's target");
  auto after = rows();
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4), before);
  EXPECT_EQ(std::vector<std::string>(after.begin() + 4, after.end()),
            (std::vector<std::string>{" | null | 1741529159002.opus | 2025-03-09 14:05:59",
                                      " | null | 1741529160004.opus | 2025-03-09 14:06:00"}));

  // Every recording is named now: nothing more to add, nothing said.
  EXPECT_EQ(sweep(), std::vector<std::string>{});
  EXPECT_EQ(rows(), after);
}

// The entry's time comes from the recording's name; a name that gives no
// time SQLite can write gives the present time.
TEST_F(UnnamedRecordingsTest, TheEntrysTimeIsTheRecordingsOrElseNow) {
  for (auto name : {"0.opus", "999.opus", "999999999999999999.opus", "99999999999999999999999.opus"}) {
    test_support::write_file(archive / name, "OggS");
  }
  ASSERT_EQ(sweep().size(), 1u);
  const std::string now = *(*database->lock())->query_text("SELECT datetime('now')");
  std::map<std::string, std::string> times;
  const auto entries = *history::get_history(*database, -1, 0);
  for (const auto& entry : entries) times[*entry.audio_path] = entry.created_at;
  EXPECT_EQ(times["0.opus"], "1970-01-01 00:00:00");
  EXPECT_EQ(times["999.opus"], "1970-01-01 00:00:00");
  for (auto name : {"999999999999999999.opus", "99999999999999999999999.opus"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(times[name].substr(0, 10), now.substr(0, 10));
  }
}

// A stored value that might name a recording keeps it from a second entry,
// whatever its type or form.
TEST_F(UnnamedRecordingsTest, AnyValueThatMightNameARecordingCounts) {
  for (auto name : {"1.opus", "2.opus", "3.opus"}) test_support::write_file(archive / name, "OggS");
  exec("INSERT INTO history (raw_text, audio_path) VALUES ('a path', '/home/ana/.tarnwick/audio/1.opus'), "
       "('a blob', CAST('2.opus' AS BLOB))");
  EXPECT_EQ(sweep(), std::vector<std::string>{"[history] Added 1 entry without a text for the recording that no "
                                              "entry named, to transcribe from the History tab: 3.opus"});
  EXPECT_EQ(list_dir(archive), (std::vector<std::string>{"1.opus", "2.opus", "3.opus"}));
}

TEST_F(UnnamedRecordingsTest, EveryNameIsLogged) {
  std::string names;
  for (int i = 10; i < 22; ++i) {
    test_support::write_file(archive / (std::to_string(i) + ".opus"), "OggS");
    names += (names.empty() ? "" : ", ") + std::to_string(i) + ".opus";
  }
  EXPECT_EQ(sweep(), std::vector<std::string>{"[history] Added 12 entries without a text for the recordings that no "
                                              "entry named, to transcribe from the History tab: " +
                                              names});
  EXPECT_EQ(history::get_history(*database, -1, 0)->size(), 12u);
}

// A history that cannot be read (from the first row or half-way) or written
// (an insert refused after the first went in) gets no entry: a shorter list
// of names would pass named recordings off as unnamed, and a part of them
// would be the same as none. The recordings wait for the next start.
TEST(UnnamedRecordings, AHistoryThatCannotBeReadOrWrittenGetsNoEntry) {
  const std::string cannot = "[history] Could not give the recordings that no entry names entries of their own (the "
                             "next start tries again): ";
  struct Case {
    const char* name;
    std::function<void(Home&)> break_it;
    std::string cause;
  } cases[] = {
      {"a poisoned lock", [](Home& h) { test_support::poison(h.database->connection); },
       "poisoned lock: another task failed inside"},
      {"no history table", [](Home& h) { h.exec("DROP TABLE history"); }, "no such table: history"},
      // A later row's value cannot be computed: the read fails after the first.
      {"a failure half-way",
       [](Home& h) {
         h.exec("ALTER TABLE history RENAME TO stored; CREATE VIEW history AS SELECT id, CASE WHEN id = 3 "
                "THEN abs(-9223372036854775807 - 1) ELSE audio_path END AS audio_path FROM stored");
       },
       "integer overflow"},
      {"the second insert refused",
       [](Home& h) {
         h.exec("CREATE TRIGGER refuse BEFORE INSERT ON history WHEN NEW.audio_path = '1741529160004.opus' "
                "BEGIN SELECT RAISE(ABORT, 'the history is closed'); END");
       },
       "the history is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home fresh;
    fresh.arrange();
    auto files = list_dir(fresh.archive);
    c.break_it(fresh);
    EXPECT_EQ(fresh.sweep(), std::vector<std::string>{cannot + c.cause});
    EXPECT_EQ(list_dir(fresh.archive), files);
    if (std::string_view(c.name) == "the second insert refused") {
      EXPECT_EQ(fresh.rows().size(), 4u) << "none added";
      fresh.exec("DROP TRIGGER refuse");
      EXPECT_EQ(fresh.sweep().size(), 1u) << "the next start adds them";
      EXPECT_EQ(fresh.rows().size(), 6u);
    }
  }
}

TEST_F(UnnamedRecordingsTest, NoArchiveFolderIsNoMatter) {
  std::filesystem::remove(archive);
  EXPECT_EQ(sweep(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(archive));
}

}  // namespace
