// A quit while the command thread is busy: the real command thread and
// table, on a real database file. The calls still waiting that store
// something are stored before the checkpoint, into tarnwick.db itself;
// the quit stays within its bound whatever the busy command does. A quit
// while dictations are being transcribed (the real cloud client against the
// fake service on 127.0.0.1, the real archive): each is stored by the quit,
// with its text when it came in time, else as an entry without a text that
// names its recording, which a retry then transcribes.
#include "app/commands/quit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "command_harness.h"
#include "core/log.h"
#include "engine/opus/audio_archive.h"
#include "engine/opus/opus_encode.h"
#include "engine/scripted_tools.h"
#include "engine/session/session_commands.h"
#include "shell/threads/quit_road.h"
#include "store/history.h"
#include "store/settings.h"
#include "support/fake_cloud.h"
#include "support/files.h"
#include "support/joined_threads.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A row as its text and the recording it names.
constexpr const char* kHistory = "SELECT raw_text || ' | ' || ifnull(audio_path, 'no recording') FROM history";

// The setting of a quit: the program's commands on their thread, and a
// command that keeps the thread busy until the test lets it go.
class QuitSetting : public app_test::CommandHarness {
 public:
  QuitSetting() {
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
  ~QuitSetting() { release_busy_command(); }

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

 public:
  // Last: it ends first, and joins its thread once the busy command is let go.
  shell::CommandThread commands{
      [this](shell::Invocation&& invocation) { app::dispatch(std::move(invocation), context); }};
};

class QuitTest : public testing::Test, public QuitSetting {};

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
  EXPECT_TRUE(held.database) << "the checkpoint took the database";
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
  held.database.reset();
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
    EXPECT_FALSE(held.database);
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
  held.database.reset();
  ASSERT_TRUE(writer->exec("ROLLBACK"));
  EXPECT_TRUE(saved.get().first);
  release_busy_command();
}

// The program's own before-exit hook (src/app/run.cpp) on the test's command
// thread and database.
class RestartTest : public QuitTest {
 protected:
  shell::QuitRoad road{commands, [this](shell::CommandsAtQuit& left) -> std::shared_ptr<void> {
                         return std::make_shared<app::HeldAtQuit>(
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

// The dictations that are being transcribed when the quit comes: started by
// the session commands, each records at once and uploads its recording to the
// fake service, which answers as the test scripts it.
struct DictationsAtQuit : QuitSetting {
  DictationsAtQuit() {
    credentials.store.token = "tok-123";
    EXPECT_TRUE(settings::set_setting(database(), "api_base_url", cloud.base_url()));
    EXPECT_TRUE(settings::set_setting(database(), "asr_source", "cloud"));
    worker.encoded = opus_encode::encode(std::vector<int16_t>(8000, 100), opus_encode::kBitrate);
  }

  asr::DictationTools tools() {
    auto tools = worker.tools();
    tools.dictate = cloud::dictate_opus;
    tools.is_signed_in = cloud::is_signed_in;
    tools.archive = audio_archive::save_opus_file;
    tools.unarchive = asr::DictationTools::real().unarchive;
    return tools;
  }

  // A dictation, stopped at once, whose uploads the service answers with
  // `replies`: returns once its upload has begun.
  void dictate(std::vector<test_support::CloudReply> replies, asr::DictationTools with) {
    cloud.script(test_support::FakeCloud::kDictate, std::move(replies));
    auto uploading = std::make_shared<std::promise<void>>();
    auto begun = uploading->get_future();
    with.dictate = [upload = with.dictate, uploading, once = std::make_shared<std::once_flag>()](
                       std::span<const uint8_t> file, const cloud::DictateOptions& options) {
      std::call_once(*once, [&] { uploading->set_value(); });
      return upload(file, options);
    };
    auto& recording = *state.get<asr::RecordingState>();
    ASSERT_TRUE(asr::start_recording(app_shell, recording, database(), with, threads.spawner()));
    ASSERT_TRUE(asr::stop_recording(recording));
    ASSERT_EQ(begun.wait_for(10s), std::future_status::ready);
  }
  void dictate(std::vector<test_support::CloudReply> replies) { dictate(std::move(replies), tools()); }

  app::HeldAtQuit quit(std::chrono::milliseconds bound) {
    auto left = commands.stop();
    return app::finish_before_exit(left, &context, database(), bound);
  }

  std::vector<std::string> quit_log() const {
    std::vector<std::string> lines;
    std::ranges::copy_if(log, std::back_inserter(lines), [](const auto& line) { return line.starts_with("[quit]"); });
    return lines;
  }

  std::vector<std::string> recordings() {
    auto dir = home.data_dir() / "audio";
    return std::filesystem::exists(dir) ? test_support::list_dir(dir) : std::vector<std::string>{};
  }
  std::string recording(const std::string& name) { return test_support::read_file(home.data_dir() / "audio" / name); }
  std::string encoded() const { return std::string(worker.encoded->begin(), worker.encoded->end()); }

  // "raw | polished | recording" of each row of tarnwick.db alone, in id order.
  std::vector<std::string> rows() {
    return in_the_file_alone(
        "SELECT raw_text || ' | ' || ifnull(polished_text, 'null') || ' | ' || ifnull(audio_path, 'no recording') "
        "FROM history ORDER BY id");
  }

  test_support::FakeCloud cloud;
  cloud::ScopedTiming timing{{.dictate_timeout = std::chrono::seconds(10),
                              .polish_timeout = std::chrono::seconds(5),
                              .prompt_polish_timeout = std::chrono::seconds(5),
                              .validate_timeout = std::chrono::seconds(5),
                              .retry_pause = std::chrono::milliseconds(10)}};
  ScriptedTools worker;
  // Last: the dictations end before the rest goes.
  test_support::JoinedThreads threads;
};

class DictationAtQuitTest : public testing::Test, public DictationsAtQuit {};

test_support::CloudReply answer(std::string raw, std::string final_text, std::chrono::milliseconds delay = {}) {
  auto reply = test_support::CloudReply::json(
      200, nlohmann::json{{"raw_text", std::move(raw)}, {"final_text", std::move(final_text)}}.dump());
  reply.delay = delay;
  return reply;
}

// A dictation that ends within the quit's wait for it: nothing goes to the
// pages (the command thread that would store the page's row is stopped); the
// quit stores what the page would have, or, for a dictation that failed, an
// entry without a text naming its recording. The recording stays exactly
// when a row names it.
TEST(DictationAtQuit, OneThatEndsWithinTheQuitsWaitIsStoredByTheQuit) {
  const std::string stored = "[quit] a dictation ended within 2000 ms of the quit: storing its text (";
  const std::string failed = "[quit] a dictation failed within 2000 ms of the quit: storing its recording (";
  auto refused = test_support::CloudReply::json(500, R"({"error":"down"})");
  refused.delay = 100ms;
  struct Case {
    const char* name;
    std::vector<test_support::CloudReply> replies;
    std::function<void(asr::DictationTools&)> arrange;
    // The row, with "{recording}" for the recording's name; empty: none.
    std::string row;
    std::string logged;
  } cases[] = {
      {"a text", {answer("remember the milk", "Remember the milk.", 300ms)}, {},
       "remember the milk | Remember the milk. | {recording}", stored},
      {"a text of a raw transcript the filter empties", {answer("thank you", "Thank you.", 300ms)}, {},
       "Thank you. | null | {recording}", stored},
      {"the upload refused three times", {refused, refused, refused}, {}, " | null | {recording}", failed},
      {"the upload throws", {answer("unheard", "Unheard.", 300ms)},
       [](asr::DictationTools& tools) {
         tools.dictate = [](std::span<const uint8_t> file,
                            const cloud::DictateOptions& options) -> errors::Result<cloud::DictateResult> {
           (void)cloud::dictate_opus(file, options);
           throw std::runtime_error("out of sockets");
         };
       },
       " | null | {recording}", failed},
      {"nothing heard", {answer("", "", 300ms)}, {}, "",
       "[quit] a dictation ended within 2000 ms of the quit: nothing to store (no text, and no recording to keep)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationsAtQuit t;
    auto with = t.tools();
    if (c.arrange) c.arrange(with);
    t.dictate(c.replies, with);
    auto held = t.quit(3s);
    t.threads.join();

    EXPECT_TRUE(t.app_shell.events.events().empty()) << "nothing went to the pages";
    auto files = t.recordings();
    if (c.row.empty()) {
      EXPECT_EQ(files, std::vector<std::string>{}) << "the recording went";
      EXPECT_EQ(t.rows(), std::vector<std::string>{});
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(t.recording(files[0]), t.encoded());
      std::string row = c.row;
      row.replace(row.find("{recording}"), std::string_view("{recording}").size(), files[0]);
      EXPECT_EQ(t.rows(), std::vector<std::string>{row});
    }
    auto logged = t.quit_log();
    ASSERT_EQ(logged.size(), 1u) << testing::PrintToString(logged);
    EXPECT_TRUE(logged[0].starts_with(c.logged)) << logged[0];
  }
}

// The service answers long after the quit began. The quit ends within its
// bound, with an entry without a text naming the whole recording; the
// worker's later result changes nothing; the entry is retried like any other.
TEST_F(DictationAtQuitTest, OneWithoutAResultWithinTheWaitLeavesItsRecordingNamedForARetry) {
  dictate({answer("too late", "Too late.", 2s)});
  auto started = std::chrono::steady_clock::now();
  auto held = quit(600ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 400ms) << "it waited two thirds of its bound for the result";
  EXPECT_LT(took, 1500ms) << "the quit waited past its bound";

  auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(recording(files[0]), encoded());
  EXPECT_EQ(rows(), std::vector<std::string>{" | null | " + files[0]});
  EXPECT_EQ(quit_log(), std::vector<std::string>{"[quit] a dictation had no result within 400 ms of the quit: "
                                                 "storing its recording (" +
                                                 files[0] + "), without a text, for the History tab's retry"});

  // The result comes once the quit is over: the process would have ended;
  // here the worker ends, and changes nothing.
  threads.join();
  EXPECT_TRUE(app_shell.events.events().empty());
  EXPECT_EQ(recordings(), files);
  held.database.reset();
  auto entries = *history::get_history(database(), -1, 0);
  ASSERT_EQ(entries.size(), 1u);

  // The History tab's retry of the entry.
  EXPECT_EQ(history::retry_history(database(), entries[0].id, cloud::dictate_opus), "Hello world.");
  auto retried = *history::get_history(database(), -1, 0);
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(retried[0].raw_text, "hello world");
  EXPECT_EQ(retried[0].polished_text, "Hello world.");
  EXPECT_EQ(retried[0].audio_path, files[0]);
  auto uploads = cloud.requests_to("/api/v1/dictate");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].files.find("audio")->second.content, encoded()) << "the whole recording";
}

// A restart that turns out not to happen gives the dictations back: the
// recorder page hears that each ended (with nothing for it to store: the
// quit stored it), and does not wait for its result for ever; a worker that
// ends later sends nothing; the next dictation goes to the pages again.
TEST_F(DictationAtQuitTest, ARestartThatDoesNotHappenGivesTheDictationsBack) {
  shell::QuitRoad road{commands, [this](shell::CommandsAtQuit& left) -> std::shared_ptr<void> {
                         return std::make_shared<app::HeldAtQuit>(
                             app::finish_before_exit(left, &context, database(), 600ms));
                       }};
  dictate({answer("during the restart", "During the restart.", 1500ms)});
  road.replace([] { return std::string("Cannot restart: the launcher is gone"); });
  EXPECT_EQ(app_shell.events.payloads("asr:result"),
            std::vector<std::string>{
                R"({"text":"","raw_text":"","needs_polish":false,"is_final":true,"audio_duration_secs":0.0,"store":false})"});
  threads.join();
  EXPECT_EQ(app_shell.events.payloads("asr:result").size(), 1u) << "the late result was not sent";
  auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(rows(), std::vector<std::string>{" | null | " + files[0]});

  dictate({answer("after it", "After it.")});
  threads.join();
  auto results = app_shell.events.payloads("asr:result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(results[1])["text"], "After it.");
  EXPECT_EQ(recordings().size(), 2u);
}

}  // namespace
