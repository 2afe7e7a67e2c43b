#include "store/unnamed_recordings.h"

#include <gtest/gtest.h>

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
    for (auto name : {"1741529159001.opus", "1741529159002.opus", "1741529159003.opus", "1741529159004.opus",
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
    history::remove_unnamed_recordings(*database);
    return lines;
  }
};

class UnnamedRecordingsTest : public testing::Test, protected Home {};

// Only regular files of the archive's own naming that no entry names go;
// entries, links (and what they lead to), folders and other names stay.
TEST_F(UnnamedRecordingsTest, RemovesOnlyTheRecordingsNoEntryNames) {
  arrange();
  EXPECT_EQ(sweep(), std::vector<std::string>{
                         "[history] Removed 2 recordings that no entry named: 1741529159002.opus, 1741529159004.opus"});
  EXPECT_EQ(list_dir(archive),
            (std::vector<std::string>{"1741529159001.opus", "1741529159003.opus", "1741529159005.ogg",
                                      "1741529159007.opus", "1741529159008.opus", "notes.opus",
                                      "x1741529159006.opus"}));
  EXPECT_EQ(test_support::read_file(outside), "the link's target");
  EXPECT_EQ(history::get_history(*database, -1, 0)->size(), 4u);

  // Nothing more to remove: nothing more said.
  EXPECT_EQ(sweep(), std::vector<std::string>{});
}

// A stored value that might name a recording keeps it, whatever its type or
// form.
TEST_F(UnnamedRecordingsTest, AnyValueThatMightNameARecordingKeepsIt) {
  for (auto name : {"1.opus", "2.opus", "3.opus"}) test_support::write_file(archive / name, "OggS");
  exec("INSERT INTO history (raw_text, audio_path) VALUES ('a path', '/home/ana/.tarnwick/audio/1.opus'), "
       "('a blob', CAST('2.opus' AS BLOB))");
  EXPECT_EQ(sweep(), std::vector<std::string>{"[history] Removed 1 recording that no entry named: 3.opus"});
  EXPECT_EQ(list_dir(archive), (std::vector<std::string>{"1.opus", "2.opus"}));
}

TEST_F(UnnamedRecordingsTest, EveryNameRemovedIsLogged) {
  std::string names;
  for (int i = 10; i < 22; ++i) {
    test_support::write_file(archive / (std::to_string(i) + ".opus"), "OggS");
    names += (names.empty() ? "" : ", ") + std::to_string(i) + ".opus";
  }
  EXPECT_EQ(sweep(), std::vector<std::string>{"[history] Removed 12 recordings that no entry named: " + names});
  EXPECT_EQ(list_dir(archive), std::vector<std::string>{});
}

// A history that cannot be read, from the first row or half-way, removes
// nothing: a shorter list of names would pass recordings off as unnamed.
TEST(UnnamedRecordings, AHistoryThatCannotBeReadRemovesNothing) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home fresh;
    fresh.arrange();
    auto before = list_dir(fresh.archive);
    c.break_it(fresh);
    EXPECT_EQ(fresh.sweep(), std::vector<std::string>{
                                 "[history] Kept the recordings that no entry names: cannot read the history: " +
                                 c.cause});
    EXPECT_EQ(list_dir(fresh.archive), before);
  }
}

TEST_F(UnnamedRecordingsTest, NoArchiveFolderIsNoMatter) {
  std::filesystem::remove(archive);
  EXPECT_EQ(sweep(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(archive));
}

}  // namespace
