// A quit while the command thread is busy: the real command thread and
// table, on a real database file. The calls still waiting that store
// something are stored before the checkpoint, into tarnwick.db itself;
// the quit stays within its bound whatever the busy command does.
#include "app/commands/quit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "command_harness.h"
#include "shell/threads/quit_road.h"
#include "core/log.h"
#include "store/history.h"
#include "support/files.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A row as its text and the recording it names.
constexpr const char* kHistory = "SELECT raw_text || ' | ' || ifnull(audio_path, 'no recording') FROM history";

class QuitTest : public testing::Test, public app_test::CommandHarness {
 protected:
  QuitTest() {
    // The busy command: a query of the application in front that does not
    // come back until the test lets it.
    desktop.while_asked_for_frontmost_app = [this] {
      busy_.set_value();
      released_.wait();
    };
  }

  // Posts a page's call to the command thread; its answer (ok, value) as it settles.
  std::future<std::pair<bool, json>> post(const std::string& command, const json& args) {
    auto settled = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto answer = settled->get_future();
    commands.post({command, args, "recorder",
                   shell::Reply([settled](bool ok, nlohmann::ordered_json value) {
                     settled->set_value({ok, json(value)});
                   }),
                   open_channel});
    return answer;
  }

  // Keeps the command thread busy until release_busy_command().
  void start_busy_command() {
    busy_answer = post("get_frontmost_app", json::object());
    ASSERT_EQ(busy_.get_future().wait_for(10s), std::future_status::ready);
  }
  void release_busy_command() {
    std::call_once(released_once_, [this] { release_.set_value(); });
  }
  ~QuitTest() override { release_busy_command(); }

  // The first column of `sql`'s rows in a copy of tarnwick.db alone (or why
  // they cannot be read).
  std::vector<std::string> in_the_file_alone(const std::string& sql) {
    auto dir = test_support::make_temp_dir();
    std::filesystem::copy_file(database().file, dir / "copy.db");
    std::vector<std::string> rows;
    {
      auto copy = sqlite::Connection::open(dir / "copy.db", sqlite::kSideFlags);
      auto select = copy->prepare(sql);
      if (!select) rows.push_back("unreadable: " + select.error().message);
      for (auto row = select ? select->step() : false; row && *row; row = select->step()) {
        rows.push_back(select->column_text(0));
      }
    }
    std::filesystem::remove_all(dir);
    return rows;
  }

  std::vector<std::string> log;
  logging::ScopedSink sink{[this](std::string_view line) { log.emplace_back(line); }};
  std::future<std::pair<bool, json>> busy_answer;

 private:
  std::promise<void> busy_, release_;
  std::once_flag released_once_;
  std::shared_future<void> released_ = release_.get_future().share();

 protected:
  // Last: it ends first, and joins its thread once the busy command is let go.
  shell::CommandThread commands{
      [this](shell::Invocation&& invocation) { app::dispatch(std::move(invocation), context); }};
};

TEST_F(QuitTest, StoresTheSavesWaitingBehindABusyCommandIntoTheDatabaseFile) {
  std::filesystem::create_directories(home.data_dir() / "audio");
  test_support::write_file(home.data_dir() / "audio" / "1700000000000.opus", "OggS a recording");
  start_busy_command();
  // A dictation's result arrived meanwhile: its row waits, with a change of
  // setting, and a listing of the history that no one will see.
  auto saved = post("save_history", {{"rawText", "pasted while busy"}, {"audioPath", "1700000000000.opus"}});
  auto listed = post("get_history", json::object());
  auto set = post("set_setting", {{"key", "language"}, {"value", "de"}});

  shell::CommandsAtQuit left = commands.stop();
  EXPECT_EQ(left.running, "get_frontmost_app");
  auto held = app::finish_before_exit(left, &context, database(), 3s);
  EXPECT_TRUE(held) << "the checkpoint took the database";
  EXPECT_EQ(log, std::vector<std::string>{
                     "[quit] storing what waited for the command thread (busy with get_frontmost_app): "
                     "save_history, set_setting"});

  EXPECT_EQ(in_the_file_alone(kHistory),
            std::vector<std::string>{"pasted while busy | 1700000000000.opus"});
  EXPECT_EQ(in_the_file_alone("SELECT value FROM settings WHERE key = 'language'"), std::vector<std::string>{"de"});
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "audio" / "1700000000000.opus"));
  EXPECT_EQ(saved.get(), std::make_pair(true, json(1)));
  ASSERT_EQ(left.waiting.size(), 1u) << "what the quit does not store stays with the quit, which drops it";
  EXPECT_EQ(left.waiting.front().command, "get_history");
  left.waiting.clear();
  EXPECT_FALSE(listed.get().first) << "dropped: its page goes with the program";
  EXPECT_EQ(set.get().first, true);

  // The busy command was not waited for; once it ends, nothing more runs.
  EXPECT_EQ(busy_answer.wait_for(0s), std::future_status::timeout);
  held.reset();
  release_busy_command();
  EXPECT_EQ(busy_answer.get(), std::make_pair(true, json("gedit")));
}

// A command that keeps the database (and never lets go, as far as the quit
// knows): the quit ends within its bound, says what it could not store, and
// the file still holds what was committed.
TEST_F(QuitTest, EndsWithinItsBoundWhenTheDatabaseIsKeptAndSaysWhatWasNotStored) {
  ASSERT_TRUE(history::save_history(database(), "stored before", std::nullopt, std::nullopt, std::nullopt));
  start_busy_command();
  std::future<std::pair<bool, json>> saved;
  {
    auto kept = database().lock();
    saved = post("save_history", {{"rawText", "too late"}, {"audioPath", "1700000000001.opus"}});

    auto left = commands.stop();
    auto started = std::chrono::steady_clock::now();
    auto held = app::finish_before_exit(left, &context, database(), 300ms);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(held);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s) << "the quit waited past its bound";
  }
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[quit] storing what waited for the command thread (busy with get_frontmost_app): save_history",
                     "[quit] not stored within 300 ms: save_history",
                     "[db] a command keeps the database past the quit's bound: checkpointing what it can",
                 }));
  EXPECT_EQ(in_the_file_alone(kHistory), std::vector<std::string>{"stored before | no recording"});

  // The process would have ended here; in the test, the save goes on once
  // the database is free again.
  EXPECT_TRUE(saved.get().first);
  release_busy_command();
}

// Another program in a write transaction holds off both the save that waits
// and the checkpoint: the quit still ends within its one bound, the
// checkpoint's wait for the other program included.
TEST_F(QuitTest, BesideAnotherProgramsWriteTransactionEndsWithinItsOneBound) {
  auto writer = sqlite::Connection::open(database().file, sqlite::kSharedFlags);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
  start_busy_command();
  auto saved = post("save_history", {{"rawText", "held off"}});

  auto left = commands.stop();
  auto started = std::chrono::steady_clock::now();
  auto held = app::finish_before_exit(left, &context, database(), 300ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 300ms);
  // The bound's own time, with room for a slow machine, but less than the
  // second the checkpoint gives another program.
  EXPECT_LT(took, 1s) << "the checkpoint's wait came on top of the bound";
  const std::string file = database().file.string();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[quit] storing what waited for the command thread (busy with get_frontmost_app): save_history",
                     "[quit] not stored within 300 ms: save_history",
                     "[db] a command keeps the database past the quit's bound: checkpointing what it can",
                     fmt::format("[db] another program has the database open ({}): the quit left the file as it "
                                 "was, and its write-ahead log {}-wal, which holds the latest history, is kept",
                                 file, file),
                 }));

  // The process would have ended here; in the test, the save goes on once
  // the other program lets go.
  held.reset();
  ASSERT_TRUE(writer->exec("ROLLBACK"));
  EXPECT_TRUE(saved.get().first);
  release_busy_command();
}

// The program's own before-exit hook (src/app/run.cpp) on the test's command
// thread and database.
class RestartTest : public QuitTest {
 protected:
  shell::QuitRoad road{commands, [this](shell::CommandsAtQuit& left) -> std::shared_ptr<void> {
                         return std::make_shared<std::optional<db::ConnectionLock>>(
                             app::finish_before_exit(left, &context, database(), 3s));
                       }};
  static constexpr const char* kCannotRun = "Cannot restart: /home/ana/.local/bin/tarnwick: Exec format error";
};

// A restart after an update while a slow command keeps the command thread
// busy: the quit's road comes before the process is replaced, so the new
// start finds the save that waited in tarnwick.db.
TEST_F(RestartTest, StoresTheSaveWaitingBehindABusyCommandBeforeTheProcessIsReplaced) {
  start_busy_command();
  auto saved = post("save_history", {{"rawText", "saved before the restart"}, {"audioPath", "1700000000002.opus"}});

  std::vector<std::string> found_by_the_new_start;
  road.replace([&] {
    found_by_the_new_start = in_the_file_alone(kHistory);
    return kCannotRun;
  });
  EXPECT_EQ(found_by_the_new_start, std::vector<std::string>{"saved before the restart | 1700000000002.opus"});
  EXPECT_EQ(log, std::vector<std::string>{
                     "[quit] storing what waited for the command thread (busy with get_frontmost_app): save_history"});
  release_busy_command();
  EXPECT_EQ(saved.get(), std::make_pair(true, json(1)));
}

// A replacement that fails (a launcher the system cannot run) is said, and
// the program carries on as before: the call the road did not store runs
// after all, in its turn, and later calls run and write again.
TEST_F(RestartTest, ThatCannotReplaceTheProcessSaysWhyAndTheProgramCarriesOn) {
  start_busy_command();
  auto saved = post("save_history", {{"rawText", "saved at the restart"}});
  auto listed = post("get_history", json::object());

  EXPECT_EQ(road.replace([] { return kCannotRun; }), kCannotRun);
  ASSERT_EQ(saved.wait_for(10s), std::future_status::ready) << "stored on the restart's road";
  EXPECT_EQ(saved.get(), std::make_pair(true, json(1)));
  EXPECT_EQ(listed.wait_for(50ms), std::future_status::timeout) << "it waits for the busy command, as before";

  release_busy_command();
  EXPECT_EQ(busy_answer.get(), std::make_pair(true, json("gedit")));
  auto [listed_ok, rows] = listed.get();
  EXPECT_TRUE(listed_ok);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(post("save_history", {{"rawText", "saved after it"}}).get(), std::make_pair(true, json(2)));
  EXPECT_EQ(in_the_file_alone("SELECT count(*) FROM history"), std::vector<std::string>{"1"})
      << "the restart's checkpoint, and no other";

  // A quit later takes the whole road again.
  road.before_exit();
  EXPECT_EQ(in_the_file_alone("SELECT count(*) FROM history"), std::vector<std::string>{"2"});
}

}  // namespace
