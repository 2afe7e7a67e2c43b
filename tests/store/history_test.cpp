/*
 * Exercises the history functions against a database and a recordings folder in a temporary home.
 * Tests put rows in through save_history or plain SQL and recordings in as small files, call one
 * function, then compare the rows, the files, the returned error and the log lines. Much of it
 * checks that rows and recordings stay in step: a recording goes after the row that named it,
 * stays while another row names it, and nothing outside the archive is touched. Retry tests pass
 * in a fake cloud function, so no service is called. Tables that loop over cases reset the rows,
 * settings or triggers they depend on at the start of a round.
 */
#include "store/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "core/log.h"
#include "core/unicode_text.h"
#include "store/archive_files.h"
#include "support/temp_home.h"

namespace {

using history::HistoryEntry;
using test_support::TempHome;

// The message expected from the commands that lock the database once poison() has run. It is
// compared whole, so a change of wording there has to be repeated here.
const std::string kPoisoned = "poisoned lock: another task failed inside";
// Expected both when a retry cannot read its recording and when an export names one that does not
// exist.
const std::string kNoSuchFile = "No such file or directory (os error 2)";

// Reads in binary, byte for byte. A file that cannot be opened gives an empty string, so a
// comparison with non-empty text also shows that the file exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members are built in the order they are declared: the temporary home first, then the database
// inside it, then the path of the archive. Destruction runs the other way, so the database is
// closed before the home goes.
class HistoryTest : public testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));
  std::filesystem::path archive = *audio_archive::audio_dir();

  // The connection is held just for this call and released on return, which lets the history
  // functions take it afterwards. The assertion ends this helper, not the test that called it, but
  // still marks the test as failed.
  void exec(const std::string& sql) {
    auto connection = database->lock();
    ASSERT_TRUE((*connection)->exec(sql)) << sql;
  }

  // A stand-in recording in the archive.
  void record(const std::string& name, std::string_view content = "OggS recording") {
    // Opening truncates a file of the same name, so a loop can call this again for a fresh
    // recording. The temporary stream is closed at the end of the statement, before the next line
    // can look at the file.
    std::ofstream(archive / name, std::ios::binary) << content;
  }

  // Stores an entry without polished text or source app and returns its id. The audio path is a
  // name relative to the archive; it is not checked here, so tests can pass missing or escaping
  // names.
  int64_t save(const std::string& raw_text, std::optional<std::string> audio_path = std::nullopt) {
    return *history::save_history(*database, raw_text, std::nullopt, std::nullopt, audio_path);
  }

  // A limit of -1 lifts the default page size of 100, so tests see the whole table, newest first.
  std::vector<HistoryEntry> all() { return *history::get_history(*database, -1, 0); }

  // Searches what get_history returns, so a row that it leaves out as unreadable counts as absent
  // here too.
  std::optional<HistoryEntry> entry(int64_t id) {
    for (auto& found : all()) {
      if (found.id == id) return found;
    }
    return std::nullopt;
  }

  // Throws while the connection guard is alive, so the guard is destroyed by stack unwinding; that
  // is what marks the lock as poisoned. The exception is swallowed, but the mark stays for the
  // rest of the test.
  void poison() {
    try {
      auto connection = database->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
};

// The database is new, so the saves get ids 1 to 130 and the expected pages can be written as id
// ranges.
TEST_F(HistoryTest, PagesComeNewestFirst) {
  for (int i = 1; i <= 130; ++i) save("entry " + std::to_string(i));
  // With limit 30 and offset 30, ids 130 to 101 are skipped and 100 to 71 returned. Without
  // either, the page holds 100 rows, 130 down to 31. An offset past the end gives an empty page,
  // not an error.
  struct Case {
    std::optional<int64_t> limit, offset;
    size_t count;
    int64_t first_id, last_id;
  } cases[] = {
      {std::nullopt, std::nullopt, 100, 130, 31},
      {30, 30, 30, 100, 71},
      {0, std::nullopt, 0, 0, 0},
      {-1, 10, 120, 120, 1},  // a negative limit is no limit
      {std::nullopt, 200, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Here -99 merely marks an absent value in the trace, as no case uses it as a limit or offset.
    SCOPED_TRACE(testing::Message() << c.limit.value_or(-99) << " " << c.offset.value_or(-99));
    auto page = history::get_history(*database, c.limit, c.offset);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->size(), c.count);
    // An empty page has no front or back to look at, so its count is the whole check.
    if (c.count == 0) continue;
    EXPECT_EQ(page->front().id, c.first_id);
    EXPECT_EQ(page->back().id, c.last_id);
    EXPECT_EQ(page->front().raw_text, "entry " + std::to_string(c.first_id));
    // Neighbouring ids must differ by exactly one, which rules out gaps, repeats and a wrong order
    // inside the page, not just at its ends.
    for (size_t i = 1; i < page->size(); ++i) EXPECT_EQ((*page)[i].id, (*page)[i - 1].id - 1);
  }
}

TEST_F(HistoryTest, MissingFieldsReadBackAsNullAndTheJsonKeepsEveryMember) {
  // The two saves cover the extremes: one leaves out each optional field, the other passes them
  // all, with an empty string as polished text to tell "empty" from "absent".
  int64_t bare = *history::save_history(*database, "hello", std::nullopt, std::nullopt,
                                        std::nullopt);
  int64_t full = *history::save_history(*database, "so um yes", std::string(""),
                                        std::string("Mail"), std::string("1.opus"));
  // Written in SQL because save_history has no parameter for the language, the duration or the
  // time. The source app is left out to see what it reads back as.
  exec("INSERT INTO history (raw_text, language, duration_ms, created_at) "
       "VALUES ('older', 'de', 1234, '2025-03-09 14:05:59')");

  auto entries = all();
  ASSERT_EQ(entries.size(), 3u);
  // The row dated 2025 comes first although the other two were stored with the current time: order
  // follows the id, not created_at. Comparing the dumped text also fixes the order of the members,
  // and shows that a missing source app becomes "" while other missing fields become null.
  EXPECT_EQ(nlohmann::ordered_json(entries[0]).dump(),
            R"({"id":3,"raw_text":"older","polished_text":null,"language":"de",)"
            R"("duration_ms":1234,"source_app":"","audio_path":null,)"
            R"("created_at":"2025-03-09 14:05:59"})");

  auto with_text = *entry(full);
  EXPECT_EQ(with_text.polished_text, "");  // stored as given
  EXPECT_EQ(with_text.source_app, "Mail");
  EXPECT_EQ(with_text.audio_path, "1.opus");

  auto json = nlohmann::ordered_json(*entry(bare));
  // The time depends on the clock, so it is taken out before the exact comparison and checked by
  // itself below.
  std::string created_at = json.at("created_at");
  json.erase("created_at");
  EXPECT_EQ(json.dump(),
            R"({"id":1,"raw_text":"hello","polished_text":null,"language":null,)"
            R"("duration_ms":null,"source_app":"","audio_path":null})");
  EXPECT_TRUE(std::regex_match(created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  auto connection = database->lock();
  // The difference of two Julian days is in days, and times 86400 gives seconds. SQLite's 'now' is
  // UTC, so a local time two hours off would show up as 7200, far over the 60 allowed for a slow
  // run. The absolute value covers offsets in both directions.
  auto age = (*connection)->query_text("SELECT CAST((julianday('now') - julianday('" + created_at +
                                       "')) * 86400 AS INTEGER)");
  EXPECT_LE(std::abs(std::stoi(*age)), 60) << "created_at is UTC";
}

// A plain SQLite rowid starts again at 1 once its table is empty, which would be below the second
// id here. Ids must not be reused, so that an id still held from before a clear cannot come to
// mean a new entry.
TEST_F(HistoryTest, IdsKeepGrowingAfterAClear) {
  int64_t first = save("one");
  int64_t second = save("two");
  EXPECT_GT(second, first);
  ASSERT_TRUE(history::clear_history(*database));
  EXPECT_TRUE(all().empty());
  EXPECT_GT(save("three"), second);
}

TEST_F(HistoryTest, RowsThatCannotBeShownAreLeftOutAndTheRestStillCome) {
  save("first");
  // SQLite accepts a value of another type than the column's, so rows like these three can exist:
  // a blob as raw text, a word as duration, a blob as polished text. They sit between two good
  // rows to show that reading goes on past them.
  exec("INSERT INTO history (raw_text) VALUES (X'00ff')");
  exec("INSERT INTO history (raw_text, duration_ms) VALUES ('x', 'long')");
  exec("INSERT INTO history (raw_text, polished_text) VALUES ('x', X'01')");
  save("last");
  auto entries = all();
  // Three of the five rows are dropped without an error, and the order of the other two is kept.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].raw_text, "last");
  EXPECT_EQ(entries[1].raw_text, "first");
}

TEST_F(HistoryTest, AFailureWhileReadingFailsThePageInsteadOfShorteningIt) {
  for (int i = 0; i < 50; ++i) save("entry");
  {
    // The handler stays with the connection after this block gives back the lock, so it strikes
    // during the get_history call below. SQLite calls it about every 100 virtual machine steps,
    // and a non-zero return interrupts the statement.
    auto connection = database->lock();
    // Interrupts the statement after it has produced some rows.
    sqlite3_progress_handler(
        (*connection)->handle(), 100, [](void*) { return 1; }, nullptr);
  }
  auto page = history::get_history(*database, std::nullopt, std::nullopt);
  // A page cut short would look like a complete, shorter history, so a read error must discard the
  // rows gathered so far.
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, "interrupted");
}

TEST_F(HistoryTest, DeletingAnEntryRemovesItsRecordingButNothingOutsideTheArchive) {
  record("kept.opus");
  record("gone.opus");
  record("shared.opus");
  // The name ../x used below climbs out of the archive; this file in the data directory has to
  // survive the deletion of the entry naming it.
  std::ofstream(home.data_dir() / "x") << "not a recording";
  int64_t neighbour = save("neighbour", "kept.opus");
  int64_t with_recording = save("a", "gone.opus");
  int64_t recording_missing = save("b", "missing.opus");
  int64_t escaping = save("c", "../x");
  // Four deletions that all succeed: a recording that exists, one that is already gone, a name
  // outside the archive, and an id with no row. A missing file or row is no error, so repeating a
  // deletion does no harm.
  for (int64_t id : {with_recording, recording_missing, escaping, int64_t{999}}) {
    EXPECT_TRUE(history::delete_history(*database, id)) << id;
    EXPECT_FALSE(entry(id)) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(archive / "gone.opus"));
  EXPECT_EQ(read_file(home.data_dir() / "x"), "not a recording");
  EXPECT_TRUE(entry(neighbour));
  EXPECT_TRUE(std::filesystem::exists(archive / "kept.opus"));

  // A recording that two entries name stays until the second goes.
  int64_t first = save("first", "shared.opus");
  int64_t second = save("second", "shared.opus");
  // After the first deletion the second row still names shared.opus, so the file stays. The next
  // deletion removes the last row naming it, and the file goes with it.
  ASSERT_TRUE(history::delete_history(*database, first));
  EXPECT_TRUE(std::filesystem::exists(archive / "shared.opus"));
  ASSERT_TRUE(history::delete_history(*database, second));
  EXPECT_FALSE(std::filesystem::exists(archive / "shared.opus"));
}

// A deletion that fails leaves every entry with its recording: another
// program holding a write transaction (past the busy time-out; the sqlite3
// shell in BEGIN IMMEDIATE, say), or a deletion the database refuses. Once
// the rows can go, they go, and their recordings after them.
TEST_F(HistoryTest, ADeletionThatFailsKeepsEveryRecordingWithItsRow) {
  // Both cases are set up from a second connection. The first blocks by holding the write lock;
  // the second leaves a trigger in the database that aborts deletions.
  struct Case {
    const char* name;
    std::string sql;  // run on another connection, held until the case ends
    std::string error;
  } cases[] = {
      {"another program writing", "BEGIN IMMEDIATE; INSERT INTO settings VALUES ('other', 'program')",
       "database is locked"},
      {"a refused deletion",
       "CREATE TRIGGER refuse BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END",
       "kept by a rule"},
  };
  {
    // Without this, delete, clear and prune would each wait out the full time-out in the locked
    // case. The setting belongs to the connection, so it lasts through both rounds.
    auto connection = database->lock();
    sqlite3_busy_timeout((*connection)->handle(), 100);  // the 5 s of the program, shortened
  }
  exec("UPDATE settings SET value = '30days' WHERE key = 'history_retention'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM history");
    record("1.opus");
    record("2.opus");
    int64_t id = save("one", "1.opus");
    save("two", "2.opus");
    // At 40 days both rows are past the 30-day retention, so prune_expired really tries to delete
    // them and meets the same obstacle as the other two calls.
    exec("UPDATE history SET created_at = datetime('now', '-40 days')");
    {
      // The block ends by undoing both kinds of obstacle: ROLLBACK ends the transaction of the
      // first case and DROP TRIGGER removes the trigger of the second. ROLLBACK has nothing to end
      // in the second case, which is why the results are ignored.
      auto other = sqlite::Connection::open(database->file, sqlite::kSharedFlags);
      ASSERT_TRUE(other);
      ASSERT_TRUE(other->exec(c.sql));

      auto deleted = history::delete_history(*database, id);
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error().message, c.error);
      auto cleared = history::clear_history(*database);
      ASSERT_FALSE(cleared);
      EXPECT_EQ(cleared.error().message, c.error);
      std::vector<std::string> lines;
      {
        logging::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
        history::prune_expired(*database);
      }
      // Pruning has no result to return, and a failed attempt is not logged either; the rows and
      // files below show that it changed nothing.
      EXPECT_TRUE(lines.empty());
      // Reading still works while the other connection has its write transaction open, so the rows
      // can be counted here.
      EXPECT_EQ(all().size(), 2u);
      EXPECT_TRUE(std::filesystem::exists(archive / "1.opus"));
      EXPECT_TRUE(std::filesystem::exists(archive / "2.opus"));
      (void)other->exec("ROLLBACK");
      (void)other->exec("DROP TRIGGER IF EXISTS refuse");
    }
    // The same calls succeed now that the obstacle is gone. Deleting the first entry takes 1.opus,
    // and clearing takes the remaining row and 2.opus.
    ASSERT_TRUE(history::delete_history(*database, id));
    EXPECT_FALSE(std::filesystem::exists(archive / "1.opus"));
    ASSERT_TRUE(history::clear_history(*database));
    EXPECT_TRUE(all().empty());
    EXPECT_FALSE(std::filesystem::exists(archive / "2.opus"));
  }
}

TEST_F(HistoryTest, ClearingRemovesEveryRowAndTheRecordingsTheyName) {
  record("a.opus");
  record("b.opus");
  // Named by no row. Clearing follows the names stored in the rows instead of emptying the folder,
  // so this file has to remain, as does the one that ../x points to.
  record("unrelated.opus");
  std::ofstream(home.data_dir() / "x") << "not a recording";
  save("a", "a.opus");
  save("no recording");
  save("b", "b.opus");
  save("escaping", "../x");
  ASSERT_TRUE(history::clear_history(*database));
  EXPECT_TRUE(all().empty());
  EXPECT_FALSE(std::filesystem::exists(archive / "a.opus"));
  EXPECT_FALSE(std::filesystem::exists(archive / "b.opus"));
  EXPECT_TRUE(std::filesystem::exists(archive / "unrelated.opus"));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "x"));
}

// A row that cannot be stored (a trigger that aborts inserts stands in for
// any failed insert): the recording it names would belong to no entry, so it
// goes, with the cause logged; a recording that another entry names, and
// anything outside the archive, stay. A recording that is gone already is
// not said to be removed.
TEST_F(HistoryTest, AFailedSaveRemovesTheRecordingNoEntryNames) {
  struct Case {
    const char* name;
    std::string audio_path;
    bool recorded;      // the archive holds 1.opus
    bool named_before;  // an earlier entry names the same recording
    bool removed;
    std::vector<std::string> log;
  } cases[] = {
      {"its own recording", "1.opus", true, false, true,
       {"[history] Removed the recording 1.opus of an entry that could not be stored (the history is closed)"}},
      {"a recording already gone", "1.opus", false, false, false, {}},
      {"a recording an entry names", "1.opus", true, true, false, {}},
      {"a name outside the archive", "../outside.opus", true, false, false, {}},
  };
  std::ofstream(home.data_dir() / "outside.opus") << "not the archive's";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger of the previous round goes first, because the save of the earlier entry below
    // must succeed. It is created again just before the save that is meant to fail.
    exec("DROP TRIGGER IF EXISTS refuse; DELETE FROM history");
    std::filesystem::remove(archive / "1.opus");
    if (c.recorded) record("1.opus");
    if (c.named_before) save("kept", c.audio_path);
    exec("CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'the history is closed'); END");

    std::vector<std::string> lines;
    // The 0 is just a starting value, so that the result can be assigned while the sink is in
    // place and still be read after the sink has gone.
    errors::Result<int64_t> saved = 0;
    {
      logging::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
      saved = history::save_history(*database, "hello", std::nullopt, std::nullopt, c.audio_path);
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "the history is closed");
    EXPECT_EQ(lines, c.log);
    // The file exists if it was put there and not removed. The first case gives true and not true,
    // so it is gone; the third and fourth give true and not false, so it stays; in the second it
    // was never there.
    EXPECT_EQ(std::filesystem::exists(archive / "1.opus"), c.recorded && !c.removed);
    EXPECT_EQ(read_file(home.data_dir() / "outside.opus"), "not the archive's");
    // The earlier entry is the one row that may remain, as the refused insert must not leave a row
    // of its own.
    EXPECT_EQ(all().size(), c.named_before ? 1u : 0u);
  }
}

TEST_F(HistoryTest, RetentionRemovesOnlyExpiredEntriesWithTheirRecordings) {
  // The old rows are 31 days old and the recent one 1 day, so 30days and 7days remove the old ones
  // and 90days does not. A value that is not recognised, such as "30 days" with a space, keeps
  // everything, as does a missing setting.
  struct Case {
    std::optional<std::string> retention;  // none: the row is missing
    bool prunes;
  } cases[] = {
      {"30days", true}, {"7days", true},  {"90days", false},
      {"forever", false}, {"30 days", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retention.value_or("(missing)"));
    exec("DELETE FROM history");
    // Removed even when a value follows, so the last case truly runs without the row and the
    // insert below cannot meet an existing one.
    exec("DELETE FROM settings WHERE key = 'history_retention'");
    if (c.retention) {
      exec("INSERT INTO settings VALUES ('history_retention', '" + *c.retention + "')");
    }
    record("old.opus");
    record("recent.opus");
    // One of the two expired rows has no recording, which makes the two counts in the log line
    // differ: 2 rows pruned, 1 audio file removed.
    exec("INSERT INTO history (raw_text, audio_path, created_at) VALUES "
         "('old', 'old.opus', datetime('now', '-31 days')), "
         "('old without recording', NULL, datetime('now', '-31 days')), "
         "('recent', 'recent.opus', datetime('now', '-1 days'))");

    std::vector<std::string> lines;
    {
      logging::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
      history::prune_expired(*database);
    }
    std::vector<std::string> left;
    for (const auto& found : all()) left.push_back(found.raw_text);
    if (c.prunes) {
      EXPECT_EQ(left, std::vector<std::string>{"recent"});
      EXPECT_FALSE(std::filesystem::exists(archive / "old.opus"));
      EXPECT_EQ(lines, std::vector<std::string>{"[history] Pruned 2 expired rows (retention: " +
                                                *c.retention + ", audio files removed: 1)"});
    } else {
      EXPECT_EQ(left.size(), 3u);
      EXPECT_TRUE(std::filesystem::exists(archive / "old.opus"));
      // When nothing is pruned, nothing is logged.
      EXPECT_TRUE(lines.empty());
    }
    EXPECT_TRUE(std::filesystem::exists(archive / "recent.opus"));
  }
}

// Plays the cloud service for retry_history. It gives a prepared answer and keeps what it was
// sent, so a test can check the audio, the options and the number of uploads. The function it
// hands out refers back to this object, which must therefore outlive the retry.
struct FakeDictation {
  explicit FakeDictation(errors::Result<cloud::DictateResult> answer)
      : answer(std::move(answer)) {}

  errors::Result<cloud::DictateResult> answer;
  std::vector<std::vector<uint8_t>> uploads;
  std::vector<cloud::DictateOptions> requests;
  std::function<void()> during_upload;

  history::CloudDictation function() {
    return [this](std::span<const uint8_t> audio, const cloud::DictateOptions& request) {
      // The span does not own the audio, so the bytes are copied to be readable after the call.
      uploads.emplace_back(audio.begin(), audio.end());
      requests.push_back(request);
      // Runs after the request is recorded and before the answer is given, the moment at which the
      // real service would be working.
      if (during_upload) during_upload();
      return answer;
    };
  }
};

TEST_F(HistoryTest, RetryStoresTheCloudsTextsOrLeavesTheEntryAsItWas) {
  // The first three fields are the case, the answer and what the retry returns; the last two are
  // what the row must hold afterwards. The entry starts as "before" with polished text "Before.",
  // so the failing cases expect exactly those values.
  struct Case {
    const char* name;
    errors::Result<cloud::DictateResult> answer;
    errors::Result<std::string> result;
    std::string raw_text;
    std::optional<std::string> polished_text;
  } cases[] = {
      {"same text", cloud::DictateResult{"hello there", "hello there"}, "hello there",
       "hello there", std::nullopt},
      {"polished", cloud::DictateResult{"um hello there", "Hello there."}, "Hello there.",
       "um hello there", "Hello there."},
      {"cloud error", errors::fail("Cloud dictate parse error: bad"),
       errors::fail("Cloud dictate parse error: bad"), "before", "Before."},
      // A blank final text is never stored as the text: the transcript is.
      {"empty final text", cloud::DictateResult{"black box dictation works.", ""}, "black box dictation works.",
       "black box dictation works.", std::nullopt},
      {"blank final text", cloud::DictateResult{"hello there", " \n"}, "hello there", "hello there", std::nullopt},
      {"nothing heard", cloud::DictateResult{" ", "\n"}, errors::fail(std::string(history::kNoTextHeard)),
       "before", "Before."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    record("1.opus", "the recording");
    // Each round stores an entry of its own, and they all name the same recording. The polished
    // text set here must be gone, not left over, when the new final text equals the transcript or
    // is blank.
    int64_t id = *history::save_history(*database, "before", std::string("Before."), "Notes",
                                        std::string("1.opus"));
    FakeDictation cloud(c.answer);
    EXPECT_EQ(history::retry_history(*database, id, cloud.function()), c.result);
    auto after = *entry(id);
    EXPECT_EQ(after.raw_text, c.raw_text);
    EXPECT_EQ(after.polished_text, c.polished_text);
    EXPECT_EQ(after.source_app, "Notes");
    // One upload even where the answer is an error: a failure is returned at once and not tried
    // again.
    ASSERT_EQ(cloud.uploads.size(), 1u);
    EXPECT_EQ(std::string(cloud.uploads[0].begin(), cloud.uploads[0].end()), "the recording");
  }
}

TEST_F(HistoryTest, RetryFailsBeforeUploadingWithoutARecording) {
  int64_t no_audio = save("no audio");
  int64_t file_gone = save("file gone", "missing.opus");
  struct Case {
    int64_t id;
    std::string error;
  } cases[] = {
      {no_audio, "This entry has no archived audio to retry."},
      {12345, "Query returned no rows"},
      {file_gone, kNoSuchFile},
  };
  for (const auto& c : cases) {
    // This answer would succeed, so a retry that went on to the upload would be seen both in its
    // result and in the recorded uploads.
    FakeDictation cloud(cloud::DictateResult{"x", "x"});
    auto result = history::retry_history(*database, c.id, cloud.function());
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_TRUE(cloud.uploads.empty());
  }
  EXPECT_EQ(entry(no_audio)->raw_text, "no audio");
  EXPECT_EQ(entry(file_gone)->raw_text, "file gone");
}

TEST_F(HistoryTest, RetrySendsTheLanguageHintWithFixedOptions) {
  record("1.opus");
  int64_t id = save("text", "1.opus");
  struct Case {
    // "auto" and an empty setting both mean that no hint is sent, the same as a missing row;
    // another value is passed on as it is.
    std::optional<std::string> language;  // none: the row is missing
    std::optional<std::string> hint;
  } cases[] = {
      {"de", "de"}, {"auto", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    exec("DELETE FROM settings WHERE key = 'language'");
    if (c.language) exec("INSERT INTO settings VALUES ('language', '" + *c.language + "')");
    // Both settings are given values that contradict the options expected below, to show that a
    // retry does not follow them: it still polishes and does not translate.
    exec("INSERT OR REPLACE INTO settings VALUES ('auto_polish', 'false')");
    exec("INSERT OR REPLACE INTO settings VALUES ('translation_target', 'fr')");
    FakeDictation cloud(cloud::DictateResult{"x", "x"});
    ASSERT_TRUE(history::retry_history(*database, id, cloud.function()));
    cloud::DictateOptions expected{.input_language = c.hint,
                                       .polish_preset = "refined",
                                       .translate_to = std::nullopt,
                                       .auto_polish = true};
    ASSERT_EQ(cloud.requests.size(), 1u);
    EXPECT_EQ(cloud.requests[0], expected) << c.language.value_or("(missing)");
  }
}

TEST_F(HistoryTest, RetryLeavesTheDatabaseFreeDuringTheUpload) {
  record("1.opus");
  int64_t id = save("text", "1.opus");
  int64_t other = save("other");
  FakeDictation cloud(cloud::DictateResult{"new", "New."});
  // The entry disappears while the service works: the update then changes nothing.
  cloud.during_upload = [&] { ASSERT_TRUE(history::delete_history(*database, id)); };
  // The deletion inside the upload needs the database lock, so it could not finish if the retry
  // held it meanwhile. The new text is still returned although there is no longer a row to store
  // it in, and the row is not created anew.
  EXPECT_EQ(history::retry_history(*database, id, cloud.function()), "New.");
  EXPECT_FALSE(entry(id));
  EXPECT_EQ(entry(other)->raw_text, "other");
}

TEST_F(HistoryTest, ExportCopiesTheRecordingAndItsPermissions) {
  record("1.opus", "the recording");
  ::chmod((archive / "1.opus").c_str(), 0640);
  auto target = home.home() / "export.opus";
  std::ofstream(target) << "an older, longer file at the target";
  ::chmod(target.c_str(), 0600);

  // The target already holds longer text and has mode 0600. The copy must leave no tail of the old
  // text and must take over the recording's 0640.
  ASSERT_TRUE(history::save_history_audio("1.opus", target.string()));
  EXPECT_EQ(read_file(target), "the recording");
  struct stat info {};
  ::stat(target.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // Onto itself, by any path: nothing to copy, and the recording stays whole.
  for (auto same : {archive / "1.opus", archive / "." / "1.opus"}) {
    // Opening the target for writing would empty the recording before it was read. The second path
    // is spelled differently but leads to the same file, so comparing the two strings would not be
    // enough.
    EXPECT_TRUE(history::save_history_audio("1.opus", same.string()));
    EXPECT_EQ(read_file(archive / "1.opus"), "the recording");
  }
}

TEST_F(HistoryTest, ExportRefusesBadNamesAndReportsAMissingRecording) {
  std::ofstream(home.data_dir() / "x") << "outside the archive";
  auto target = home.home() / "out.opus";
  // The explicit length of 3 keeps the NUL inside the last name; built from the literal alone, the
  // string would end after "x".
  for (const auto& name : {std::string(""), std::string("."), std::string(".."),
                           std::string("../x"), std::string("a/b"), std::string("x\0y", 3)}) {
    auto result = history::save_history_audio(name, target.string());
    ASSERT_FALSE(result) << errors::debug_quoted(name);
    EXPECT_EQ(result.error().message, "Invalid audio file name: " + errors::debug_quoted(unicode::excerpt(name)));
    EXPECT_FALSE(std::filesystem::exists(target));
  }

  record("1.opus");
  // The five characters are the NUL and ".txt". Passed on as a C string, this path would end at
  // out.opus, which is why the check below looks for that file.
  std::string nul_target = target.string() + std::string("\0.txt", 5);
  auto refused = history::save_history_audio("1.opus", nul_target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid target path: " + errors::debug_quoted(unicode::excerpt(nul_target)));
  EXPECT_FALSE(std::filesystem::exists(target));

  // The recording is looked for before the target is created, so a failed export leaves no empty
  // file.
  EXPECT_EQ(history::save_history_audio("never-saved.opus", target.string()).error().message,
            kNoSuchFile);
  EXPECT_FALSE(std::filesystem::exists(target));

  // Set last because it lasts until the end of the test. The target was worked out earlier, so
  // what fails here is finding the archive.
  paths::ScopedHomeOverride no_home(std::nullopt);
  EXPECT_EQ(history::save_history_audio("1.opus", target.string()).error().message,
            "no home directory");
}

TEST_F(HistoryTest, APoisonedDatabaseRefusesEveryCommandAndPruningGivesUpQuietly) {
  record("1.opus");
  int64_t id = save("text", "1.opus");
  // The entry is made old enough to be pruned, so its surviving recording means something at the
  // end. This setup has to come before poison(), since exec() goes through the same lock.
  exec("UPDATE settings SET value = '30days' WHERE key = 'history_retention'");
  exec("UPDATE history SET created_at = datetime('now', '-40 days')");
  poison();
  FakeDictation cloud(cloud::DictateResult{"x", "x"});
  EXPECT_EQ(history::get_history(*database, {}, {}).error().message, kPoisoned);
  EXPECT_EQ(history::save_history(*database, "x", {}, {}, {}).error().message, kPoisoned);
  EXPECT_EQ(history::delete_history(*database, id).error().message, kPoisoned);
  EXPECT_EQ(history::clear_history(*database).error().message, kPoisoned);
  EXPECT_EQ(history::retry_history(*database, id, cloud.function()).error().message, kPoisoned);
  std::vector<std::string> lines;
  {
    logging::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    history::prune_expired(*database);
  }
  EXPECT_TRUE(lines.empty());
  // The retry stopped at the lock, before it sent anything to the service.
  EXPECT_TRUE(cloud.uploads.empty());
  EXPECT_TRUE(std::filesystem::exists(archive / "1.opus"));
  // Exporting touches no database state.
  EXPECT_TRUE(history::save_history_audio("1.opus", (home.home() / "out.opus").string()));
}

}  // namespace
