// The session commands on a real database, with the worker's collaborators
// faked and its threads joined before the state goes away.
#include "engine/session/session_commands.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "scripted_tools.h"
#include "store/settings.h"
#include "support/fake_credential_store.h"
#include "support/joined_threads.h"
#include "support/poison.h"
#include "support/recording_app_shell.h"
#include "support/temp_home.h"

namespace {

using test_support::poison;

using namespace std::chrono_literals;

// What a microphone gives once its recording is stopped.
errors::Result<std::vector<float>> record_until_stopped(const asr::StopFlag& stop) {
  while (!stop->is_set()) std::this_thread::sleep_for(1ms);
  return std::vector<float>(8000, 0.1f);
}

class SessionCommandsTest : public testing::Test {
 protected:
  SessionCommandsTest() {
    fake_store.store.token = "tok-123";
    fake.capture = record_until_stopped;
  }

  errors::Result<void> start() {
    return asr::start_recording(shell, state, *database, fake.tools(), threads.spawner());
  }

  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(settings::set_setting(*database, key, value));
  }
  void remove(std::string_view key) {
    ASSERT_TRUE((**database->lock()).exec("DELETE FROM settings WHERE key = '" + std::string(key) + "'"));
  }

  void load_model() { **state.whisper_ctx.lock() = stand_in_model(); }

  bool recording() { return **state.is_recording.lock(); }
  asr::StopFlag stop_slot() { return **state.stop_flag.lock(); }
  asr::CancelFlag cancel_slot() { return **state.cancel_flag.lock(); }

  // Stops the recording and waits for its worker.
  void stop_and_wait() {
    ASSERT_TRUE(asr::stop_recording(state));
    threads.join();
  }

  test_support::TempHome home;
  test_support::ScopedFakeStore fake_store;
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));
  test_support::RecordingAppShell shell;
  asr::RecordingState state;
  ScriptedTools fake;
  test_support::JoinedThreads threads;  // last: the workers end before the rest goes
};

TEST_F(SessionCommandsTest, AFreshStateIsIdleWithTheDefaultOptions) {
  EXPECT_FALSE(**state.whisper_ctx.lock());
  EXPECT_FALSE(stop_slot());
  EXPECT_FALSE(cancel_slot());
  EXPECT_FALSE(recording());
  EXPECT_EQ(**state.dictate_options.lock(), (asr::PolishOptions{.preset = "refined", .translate_to = std::nullopt}));
}

TEST_F(SessionCommandsTest, TheThreeSettingsChooseTheRoadTheHintAndAutoPolish) {
  load_model();
  struct Case {
    std::optional<std::string> asr_source, language, auto_polish;  // none: no row
    std::string road;  // the call that shows the road taken, the hint and the auto-polish flag
    std::string last_call;
  };
  // The worker's last call (the archive's run beside them): the upload in cloud mode.
  const std::string dictate = "dictate 100 bytes, lang=None, preset=refined, translate=None, auto_polish=true";
  const std::string dictate_auto =
      R"(dictate 100 bytes, lang=Some("Auto"), preset=refined, translate=None, auto_polish=false)";
  const Case cases[] = {
      {"cloud", "auto", "true", dictate, dictate},
      {"cloud", "", "False", dictate, dictate},
      {"cloud", "Auto", "false", dictate_auto, dictate_auto},
      {"Cloud", "de", "no", R"(transcribe 8000 samples, lang=Some("de"))",
       R"(polish "hello there", preset=refined, auto_polish=true, translate=None)"},
      {std::nullopt, std::nullopt, std::nullopt, "transcribe 8000 samples, lang=None",
       R"(polish "hello there", preset=refined, auto_polish=true, translate=None)"},
      {"local", "en", "false", R"(transcribe 8000 samples, lang=Some("en"))",
       R"(polish "hello there", preset=refined, auto_polish=false, translate=None)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asr_source.value_or("no asr_source"));
    const std::pair<const char*, const std::optional<std::string>&> rows[] = {
        {"asr_source", c.asr_source}, {"language", c.language}, {"auto_polish", c.auto_polish}};
    for (const auto& [key, value] : rows) {
      if (value) {
        set(key, *value);
      } else {
        remove(key);
      }
    }
    ScriptedTools worker_fake;
    worker_fake.capture = record_until_stopped;
    ASSERT_TRUE(asr::start_recording(shell, state, *database, worker_fake.tools(), threads.spawner()));
    stop_and_wait();
    auto calls = worker_fake.roads().worker;
    EXPECT_NE(std::ranges::find(calls, c.road), calls.end()) << testing::PrintToString(calls);
    EXPECT_EQ(calls.back(), c.last_call);
  }
}

TEST_F(SessionCommandsTest, EachPoisonedLockOnTheWayStopsTheStartThere) {
  using State = asr::RecordingState;
  struct Case {
    const char* lock;  // in the order the start takes them
    std::function<void(State&)> poison_it;
    std::function<void(State&)> check;  // what the start left behind
  };
  const Case cases[] = {
      {"is_recording", [](State& s) { poison(s.is_recording); }, [](State& s) { EXPECT_FALSE(**s.stop_flag.lock()); }},
      {"whisper_ctx", [](State& s) { poison(s.whisper_ctx); }, [](State& s) { EXPECT_FALSE(**s.stop_flag.lock()); }},
      {"stop_flag", [](State& s) { poison(s.stop_flag); }, [](State& s) { EXPECT_FALSE(**s.cancel_flag.lock()); }},
      {"cancel_flag", [](State& s) { poison(s.cancel_flag); },
       [](State& s) { EXPECT_TRUE(**s.stop_flag.lock()); }},  // the new stop flag stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    State fresh;
    **fresh.whisper_ctx.lock() = stand_in_model();
    c.poison_it(fresh);
    auto started = asr::start_recording(shell, fresh, *database, fake.tools(), threads.spawner());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, errors::kPoisonedLock);
    c.check(fresh);
    EXPECT_FALSE(*fresh.is_recording.lock_ignoring_poison());
  }
  EXPECT_EQ(threads.spawned(), 0u);

  // A poisoned database only hides the settings: local mode, which has a model here.
  poison(database->connection);
  load_model();
  ASSERT_TRUE(start());
  stop_and_wait();
  EXPECT_EQ(fake.roads().worker[1], "transcribe 8000 samples, lang=None");
}

TEST_F(SessionCommandsTest, CloudModeWithoutASignInShowsTheSettingsWindowAndFails) {
  load_model();  // does not matter in cloud mode
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    fake_store.store.token = token;
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "not_signed_in");
  }
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"show and focus settings", "activate", "show and focus settings",
                                                        "activate"}));
  EXPECT_FALSE(recording());
  EXPECT_FALSE(stop_slot());
  EXPECT_FALSE(cancel_slot());
  EXPECT_EQ(threads.spawned(), 0u);

  test_support::RecordingAppShell no_windows(std::set<std::string>{});
  auto started = asr::start_recording(no_windows, state, *database, fake.tools(), threads.spawner());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "not_signed_in");
  EXPECT_TRUE(no_windows.requests().empty());  // nothing to show, nothing activated
}

TEST_F(SessionCommandsTest, LocalModeNeedsAModel) {
  set("asr_source", "local");
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "No model loaded. Please load a model first or switch to cloud mode.");
  EXPECT_FALSE(stop_slot());
  EXPECT_EQ(threads.spawned(), 0u);
}

TEST_F(SessionCommandsTest, StartStopAndCancelFollowTheRecordingFlag) {
  EXPECT_EQ(asr::stop_recording(state).error().message, "Not recording");
  EXPECT_TRUE(asr::cancel_recording(state));  // idle: nothing to do

  ASSERT_TRUE(start());
  EXPECT_TRUE(recording());
  auto stop = stop_slot();
  auto cancel = cancel_slot();
  ASSERT_TRUE(stop && cancel);
  auto again = start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Already recording");
  EXPECT_EQ(stop_slot(), stop);  // the running recording's flags are untouched
  EXPECT_EQ(cancel_slot(), cancel);

  stop_and_wait();
  EXPECT_TRUE(stop->is_set());
  EXPECT_FALSE(cancel->is_set());
  EXPECT_FALSE(stop_slot());
  EXPECT_EQ(cancel_slot(), cancel);  // a stop leaves the cancel flag alone
  EXPECT_EQ(asr::stop_recording(state).error().message, "Not recording");
  EXPECT_EQ(shell.events.payloads("asr:result").size(), 1u);
}

TEST_F(SessionCommandsTest, ACancelledRecordingSendsNothing) {
  ASSERT_TRUE(start());
  auto stop = stop_slot();
  auto cancel = cancel_slot();
  ASSERT_TRUE(asr::cancel_recording(state));
  threads.join();
  EXPECT_TRUE(stop->is_set());
  EXPECT_TRUE(cancel->is_set());
  EXPECT_FALSE(stop_slot());
  EXPECT_FALSE(cancel_slot());
  EXPECT_FALSE(recording());
  EXPECT_TRUE(shell.events.events().empty());
  EXPECT_EQ(fake.calls(), std::vector<std::string>{"capture"});
}

// The previous worker still works while the next recording runs; cancelling
// the new one does not cancel the old.
// The worker wakes at the stop and must then find the cancel flag set, so the
// cancel command sets it first. Held at the stop flag's lock, the command must
// already have set the cancel flag.
TEST_F(SessionCommandsTest, ACancelSetsTheCancelFlagBeforeTheStop) {
  ASSERT_TRUE(start());
  auto stop = stop_slot();
  auto cancel = cancel_slot();
  std::thread cancelling;
  {
    auto held = state.stop_flag.lock();
    ASSERT_TRUE(held);
    cancelling = std::thread([&] { EXPECT_TRUE(asr::cancel_recording(state)); });
    for (int i = 0; i < 5000 && !cancel->is_set(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(cancel->is_set()) << "the cancel command reached the stop before the cancel";
    EXPECT_FALSE(stop->is_set());
  }
  cancelling.join();
  threads.join();
  EXPECT_TRUE(stop->is_set());
  EXPECT_TRUE(shell.events.events().empty());
}

// An exception anywhere in a dictation (a tool, the shell's emit) must not end
// the program: the page hears that the dictation failed, the recording does
// not stay in progress, and the next start succeeds.
TEST_F(SessionCommandsTest, AnExceptionInsideTheWorkerFailsTheDictationAndTheNextStartSucceeds) {
  set("asr_source", "cloud");
  // A shell whose first "asr:result" may fail, as a page that has gone away might.
  class FailingShell final : public shell::AppShell {
   public:
    explicit FailingShell(bool fails) : failed_(!fails) {}
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
      if (event == "asr:result" && !failed_.exchange(true)) throw std::runtime_error("the page has gone away");
      events.emit(event, payload);
    }
    bool show_and_focus_window(std::string_view) override { return true; }
    void activate_app() override {}
    test_support::RecordingEventSink events;

   private:
    std::atomic<bool> failed_{false};
  };
  struct Case {
    const char* name;
    std::function<void(asr::DictationTools&)> arrange;
    bool stopped_by_the_page;
    bool shell_fails;
    std::string error;
  };
  const Case cases[] = {
      {"the microphone throws before anyone stops it",
       [](asr::DictationTools& tools) {
         tools.capture = [](const asr::StopFlag&, events::EventSink&) -> errors::Result<asr::Recording> {
           throw std::runtime_error("device exploded");
         };
       },
       false, false, R"("Dictation failed: device exploded")"},
      {"the upload throws",
       [](asr::DictationTools& tools) {
         tools.dictate = [](std::span<const uint8_t>, const cloud::DictateOptions&) -> errors::Result<cloud::DictateResult> {
           throw std::bad_alloc();
         };
       },
       true, false, R"("Dictation failed: std::bad_alloc")"},
      {"the shell's emit throws", [](asr::DictationTools&) {}, true, true,
       R"("Dictation failed: the page has gone away")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingShell failing(c.shell_fails);
    ScriptedTools worker_fake;
    worker_fake.capture = record_until_stopped;
    auto tools = worker_fake.tools();
    c.arrange(tools);
    ASSERT_TRUE(asr::start_recording(failing, state, *database, tools, threads.spawner()));
    if (c.stopped_by_the_page) {
      ASSERT_TRUE(asr::stop_recording(state));
    }
    threads.join();
    EXPECT_EQ(failing.events.payloads("asr:error"), std::vector<std::string>{c.error});
    EXPECT_EQ(failing.events.payloads("asr:result"),
              std::vector<std::string>{
                  R"({"text":"","raw_text":"","needs_polish":false,"is_final":true,"audio_duration_secs":0.0,"store":false,"error_kind":"asr_failed"})"});
    EXPECT_FALSE(recording());

    ASSERT_TRUE(start());
    stop_and_wait();
  }
  EXPECT_EQ(shell.events.payloads("asr:result").size(), 3u);  // the later dictations went their way
}

TEST_F(SessionCommandsTest, ANewRecordingStartsAtOnceAfterAStopAndKeepsItsOwnFlags) {
  std::latch first_may_end(1);
  asr::StopFlag first;  // set before that recording's stop, read after it
  fake.capture = [&](const asr::StopFlag& stop) {
    auto samples = record_until_stopped(stop);
    if (stop == first) first_may_end.wait();
    return samples;
  };
  ASSERT_TRUE(start());
  first = stop_slot();
  ASSERT_TRUE(asr::stop_recording(state));
  ASSERT_TRUE(start());
  ASSERT_TRUE(asr::cancel_recording(state));
  first_may_end.count_down();
  threads.join();
  EXPECT_EQ(shell.events.payloads("asr:result").size(), 1u);  // the first one's
}

TEST_F(SessionCommandsTest, AMicrophoneThatNeverOpenedDoesNotBlockTheNextStart) {
  std::latch older_may_fail(1);
  asr::StopFlag fails_late;  // set before that recording's stop, read after it
  std::atomic<int> captures = 0;
  fake.capture = [&](const asr::StopFlag& stop) -> errors::Result<std::vector<float>> {
    if (captures++ == 0) return errors::fail("The microphone could not be opened: No input device available");
    auto samples = record_until_stopped(stop);
    if (stop != fails_late) return samples;
    older_may_fail.wait();
    return errors::fail("The microphone could not be opened: Device unavailable");
  };
  // Nobody stops it: the worker ends the recording itself.
  ASSERT_TRUE(start());
  threads.join();
  EXPECT_FALSE(recording());
  EXPECT_FALSE(stop_slot());
  EXPECT_FALSE(cancel_slot());
  EXPECT_EQ(shell.events.payloads("asr:error"),
            std::vector<std::string>{R"("The microphone could not be opened: No input device available")"});

  // An older worker whose failure comes late leaves the newer recording alone.
  ASSERT_TRUE(start());
  fails_late = stop_slot();
  ASSERT_TRUE(asr::stop_recording(state));
  ASSERT_TRUE(start());
  auto newer_stop = stop_slot();
  auto newer_cancel = cancel_slot();
  older_may_fail.count_down();
  while (shell.events.payloads("asr:error").size() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(recording());
  EXPECT_EQ(stop_slot(), newer_stop);
  EXPECT_EQ(cancel_slot(), newer_cancel);
  EXPECT_FALSE(newer_stop->is_set());
  stop_and_wait();
  EXPECT_EQ(shell.events.payloads("asr:result").size(), 3u);
}

TEST_F(SessionCommandsTest, DictateOptionsApplyUntilTheNextCallAndAPoisonedLockChangesNothing) {
  asr::set_dictate_options(state, "faithful", "English");
  EXPECT_EQ(**state.dictate_options.lock(), (asr::PolishOptions{.preset = "faithful", .translate_to = "English"}));
  asr::set_dictate_options(state, "refined", std::nullopt);
  EXPECT_EQ(**state.dictate_options.lock(), (asr::PolishOptions{.preset = "refined", .translate_to = std::nullopt}));

  poison(state.dictate_options);
  asr::set_dictate_options(state, "faithful", "Deutsch");
  EXPECT_EQ(*state.dictate_options.lock_ignoring_poison(),
            (asr::PolishOptions{.preset = "refined", .translate_to = std::nullopt}));
}

}  // namespace
