/*
 * Checks how page commands are looked up, how their arguments are read and in which form they
 * answer. Most tests invoke a command by name through the harness, which hands it to app::dispatch
 * and keeps the reply in an Answer; commands that answer later leave a task in the harness's
 * queue, and the test must call run_tasks before it reads their answer. Refusals are matched by
 * fragments of their text, other answers as whole JSON values. What a command did besides
 * answering is read back from the recording desktop, the recording shell, the database or the
 * engine's options.
 */
#include "app/commands/dispatch.h"

#include <gtest/gtest.h>

#include "command_harness.h"
#include "support/fake_audio_input.h"
#include "shell/ipc/refusals.h"
#include "store/history.h"

namespace {

using app_test::Answer;
using nlohmann::json;

// The harness is a base class, so a test reaches desktop, state, tasks and the rest by name.
// GoogleTest builds a new fixture for each test, which is why tests can count on an empty history
// whose first row gets id 1.
class CommandTableTest : public testing::Test, public app_test::CommandHarness {
 protected:
  // Keeps the order of the entries, so comparing the result checks the order of a history page as
  // well as its content.
  std::vector<int64_t> history_ids(const json& entries) {
    std::vector<int64_t> ids;
    for (const auto& entry : entries) ids.push_back(entry.at("id").get<int64_t>());
    return ids;
  }
};

// The three ways a command can settle: resolved with a value, rejected with an object that holds
// just a message, or rejected with a plain string. In these tests the string form reports
// arguments that cannot be taken, missing shared records and exceptions.
enum class Kind { Resolved, AppError, BareText };

// A bare text holding each of the fragments (split at "|").
void expect_bare_text(const json& value, std::string_view fragments) {
  // A failed ASSERT leaves this helper but not its caller, so a table goes on to its next row.
  ASSERT_TRUE(value.is_string()) << value.dump();
  std::string text = value.get<std::string>();
  // find gives npos after the last bar, and min turns that into the length, so the last fragment
  // is checked too. For "`id`|missing", 12 characters long, the bars are taken at 4 and 12 and the
  // fragments are "`id`" and "missing"; start then becomes 13 and the loop ends.
  for (size_t start = 0; start <= fragments.size();) {
    size_t bar = std::min(fragments.find('|', start), fragments.size());
    EXPECT_NE(text.find(fragments.substr(start, bar - start)), std::string::npos) << text;
    start = bar + 1;
  }
}

// The edge cases of the argument table, against the real store and engine
// and a recording desktop. For a bare text, `value` lists fragments (split at
// "|") that it must hold; otherwise it is the exact JSON answer.
TEST_F(CommandTableTest, ArgumentsAndAnswers) {
  // This row with id 1 is what the delete_history cases must leave alone and what the
  // retry_history case finds without audio.
  ASSERT_EQ(history::save_history(database(), "kept", std::nullopt, std::nullopt, std::nullopt), 1);
  struct Case {
    const char* command;
    const char* args;
    Kind kind;
    const char* value;
    // Compared exactly, so a row that leaves it empty also states that the desktop was not asked
    // at all. This is how a refused argument is shown to stop the command before it acts.
    std::vector<std::string> desktop = {};  // what the desktop was asked
  } cases[] = {
      {"resize_recorder", R"({"height":150})", Kind::Resolved, "null", {"resize_recorder(150.0)"}},
      {"resize_recorder", R"({"height":80.5})", Kind::Resolved, "null", {"resize_recorder(80.5)"}},
      {"resize_recorder", R"({"height":-3})", Kind::Resolved, "null", {"resize_recorder(-3.0)"}},
      {"resize_recorder", R"({"height":"150"})", Kind::BareText,
       "`height`|`resize_recorder`|expected a number, got a string"},
      {"resize_recorder", R"({})", Kind::BareText, "`height`|missing the required key height"},
      {"resize_recorder", R"({"height":null})", Kind::BareText, "`height`|got null"},
      {"take_recorder_focus", R"({})", Kind::Resolved, "null", {"take_recorder_focus"}},
      {"return_recorder_focus", R"({})", Kind::Resolved, "null", {"return_recorder_focus"}},
      {"update_hotkey", R"({"newHotkey":""})", Kind::Resolved, "null", {"update_hotkey()"}},
      {"update_hotkey", R"({})", Kind::BareText,
       "`newHotkey`|`update_hotkey`|command update_hotkey is missing the required key newHotkey"},
      {"update_hotkey", R"({"new_hotkey":"Control+K"})", Kind::BareText, "`newHotkey`|missing"},
      {"update_paste_hotkey", R"({"newPasteHotkey":"Control+Shift+V"})", Kind::Resolved, "null",
       {"update_paste_hotkey(Control+Shift+V)"}},
      {"delete_history", R"({"id":3.5})", Kind::BareText,
       "`id`|`delete_history`|expected an integer, got a number with a fraction or an exponent"},
      {"delete_history", R"({"id":1.0})", Kind::BareText, "`id`|fraction or an exponent"},
      {"delete_history", R"({"id":1e0})", Kind::BareText, "`id`|fraction or an exponent"},
      {"delete_history", R"({"id":"1"})", Kind::BareText, "`id`|expected an integer, got a string"},
      {"delete_history", R"({"id":[1]})", Kind::BareText, "`id`|got an array"},
      {"get_history", R"({"limit":9223372036854775808})", Kind::BareText, "`limit`|64-bit signed range"},
      {"get_history", R"({"limit":true})", Kind::BareText, "`limit`|got a boolean"},
      {"get_history", R"({"offset":{}})", Kind::BareText, "`offset`|`get_history`|got an object"},
      {"set_proper_nouns", R"({"nouns":["a",2]})", Kind::BareText, "`nouns`|an integer at index 1"},
      {"set_proper_nouns", R"({"nouns":"a"})", Kind::BareText, "`nouns`|expected an array of strings"},
      {"set_proper_nouns", R"({"nouns":["Zoë","a\"b"]})", Kind::Resolved, "null"},
      {"get_proper_nouns", R"({})", Kind::Resolved, R"(["Zoë","a\"b"])"},
      {"update_tray_language",
       R"({"settingsText":"S","historyText":"H","dictionaryText":"D","accountText":"A",
           "aboutText":"B","checkUpdatesText":"C","quitText":"Q"})",
       Kind::Resolved, "null", {"update_tray_language(S,H,D,A,B,C,Q)"}},
      // The first argument of the row that fails is the one reported.
      {"update_tray_language", R"({"settingsText":1})", Kind::BareText, "`settingsText`|got an integer"},
      {"update_tray_language",
       R"({"settingsText":"S","historyText":"H","dictionaryText":"D","accountText":"A",
           "aboutText":"B","checkUpdatesText":"C"})",
       Kind::BareText, "`quitText`|missing"},
      {"set_dictate_options", R"({"polishPreset":"faithful","translateTo":null})", Kind::Resolved, "null"},
      {"set_dictate_options", R"({"translateTo":"de"})", Kind::BareText, "`polishPreset`"},
      {"write_prompt_file", R"({"key":"nope","content":"x"})", Kind::BareText, "unknown prompt key: nope"},
      {"write_prompt_file", R"({"key":"prompt_general"})", Kind::BareText, "`content`|`write_prompt_file`"},
      {"stop_recording", R"({})", Kind::AppError, R"({"message":"Not recording"})"},
      {"cancel_recording", R"({})", Kind::Resolved, "null"},
      {"retry_history", R"({"id":1})", Kind::AppError,
       R"({"message":"This entry has no archived audio to retry."})"},
      {"get_model_status", R"({"modelId":"nope"})", Kind::AppError, R"({"message":"Unknown model: nope"})"},
      {"load_asr_model", R"({"modelType":"small"})", Kind::AppError,
       R"({"message":"Model not downloaded: small"})"},
      {"start_recording_stream", R"({})", Kind::AppError,
       R"({"message":"No model loaded. Please load a model first."})"},
      {"set_setting", R"({"key":"language","value":"de","extra":[1]})", Kind::Resolved, "null"},
      {"set_setting", R"({"key":"language"})", Kind::BareText, "`value`|`set_setting`"},
      {"simulate_paste", R"({})", Kind::Resolved, "true", {"simulate_paste"}},
      {"show_recorder", R"({"unused":1})", Kind::Resolved, "null", {"show_recorder"}},
      {"hide_recorder", R"(null)", Kind::Resolved, "null", {"hide_recorder"}},
      {"reset_hotkey_state", R"({})", Kind::Resolved, "null", {"reset_hotkey_state"}},
      {"key_without_caps_lock", R"({"code":"KeyI","key":"I","shift":false})", Kind::Resolved, "null",
       {"key_without_caps_lock(KeyI,I,)"}},
      {"key_without_caps_lock", R"({"code":"KeyI","key":"I","shift":"no"})", Kind::BareText,
       "`shift`|`key_without_caps_lock`|expected a boolean, got a string"},
      {"begin_hotkey_capture", R"({})", Kind::Resolved, "null", {"begin_hotkey_capture"}},
      {"end_hotkey_capture", R"({})", Kind::Resolved, "null", {"end_hotkey_capture"}},
      {"check_accessibility_permission", R"({})", Kind::Resolved, "true"},
      {"check_microphone_permission", R"({})", Kind::Resolved, R"("authorized")"},
      {"get_platform_key", R"({})", Kind::Resolved, R"("linux")"},
      {"get_frontmost_app", R"({})", Kind::Resolved, R"("gedit")"},
      {"open_microphone_settings", R"({})", Kind::Resolved, "null", {"open_microphone_settings"}},
      {"open_accessibility_settings", R"({})", Kind::Resolved, "null", {"open_accessibility_settings"}},
      {"get_prompts_version", R"({})", Kind::Resolved, "null"},
      // A tone no overlay asks for is refused before anything plays.
      {"play_tone", R"({"frequency":880,"seconds":5})", Kind::AppError,
       R"({"message":"a tone's length is above 0 s and at most 1 s"})"},
      {"play_tone", R"({"frequency":"880","seconds":0.1})", Kind::BareText, "`frequency`|`play_tone`"},
  };
  // The rows share one state and run in the order written. get_proper_nouns expects the nouns an
  // earlier row stored, and the checks after the loop read what the set_dictate_options and
  // set_setting rows left behind, so moving rows can change results.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The desktop's record grows over the whole table; the calls from this index on belong to the
    // current row.
    size_t desktop_before = desktop.calls().size();
    auto answered = invoke(c.command, json::parse(c.args));
    run_tasks();  // the sound commands answer from a task
    ASSERT_TRUE(answered->settled);
    const Answer& answer = *answered;
    EXPECT_EQ(answer.ok, c.kind == Kind::Resolved) << answer.value.dump();
    if (c.kind == Kind::BareText) {
      expect_bare_text(answer.value, c.value);
    } else {
      // Both sides are compared as parsed JSON, so spacing and the order of keys in the table's
      // text do not matter.
      EXPECT_EQ(answer.value, json::parse(c.value));
    }
    auto calls = desktop.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + desktop_before, calls.end()), c.desktop);
  }
  // The row with "translateTo":"de" was refused for its missing polishPreset. The options still
  // hold those of the accepted row before it, so a refused command changes neither of the two.
  EXPECT_EQ(asr::options_snapshot(*state.get<asr::RecordingState>()),
            (asr::PolishOptions{"faithful", std::nullopt}));
  // The value comes from the row with an unread extra key; the later set_setting row without a
  // value was refused and left it as it was.
  EXPECT_EQ(call("get_settings").value.at("language"), "de");
  EXPECT_EQ(history_ids(call("get_history").value), std::vector<int64_t>{1}) << "no refused id deleted it";
}

// JSON.stringify writes an unpaired surrogate of a page's string as an escape:
// such an argument is refused like any argument of the wrong kind, in the
// order of the row, and nothing is written.
TEST_F(CommandTableTest, ATextWithAnUnpairedSurrogateIsRefusedNamingItsKey) {
  // These cases are whole page messages and go through parse_call, because json::parse, which call
  // uses for its arguments, rejects an escape for an unpaired surrogate. The harness passes on the
  // keys that parse_call marks as holding one, and dispatch refuses by them.
  struct Case {
    const char* message;
    const char* refusal;  // fragments split at "|"; none: resolved
  } cases[] = {
      {R"({"cmd":"set_setting","args":{"key":"language","value":"de\ud800"}})",
       "invalid argument `value` of command `set_setting`: |surrogate without its pair"},
      {R"({"cmd":"set_setting","args":{"key":"language","value":"\udfff"}})", "`value`|`set_setting`"},
      {R"({"cmd":"set_setting","args":{"key":"language","value":"\ud800\u0041"}})", "`value`|`set_setting`"},
      {R"({"cmd":"set_setting","args":{"value":"de","key":"\ud83d"}})", "`key`|`set_setting`"},
      // The first argument of the row that cannot be taken is reported.
      {R"({"cmd":"set_setting","args":{"key":1,"value":"\ud800"}})", "`key`|got an integer"},
      {R"({"cmd":"set_proper_nouns","args":{"nouns":["a",["\udc00"]]}})", "`nouns`|surrogate"},
      {R"({"cmd":"save_history","args":{"rawText":"x","sourceApp":"\udbff"}})", "`sourceApp`|`save_history`"},
      {R"({"cmd":"update_hotkey","args":{"newHotkey":"Control+\ud800"}})", "`newHotkey`|`update_hotkey`"},
      // A pair is one character; a key the command does not read is not looked at.
      {R"({"cmd":"set_setting","args":{"key":"language","value":"\ud83d\ude00","x":"\ud800"}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Answer answer = call_message(c.message);
    // A null refusal marks the case that must resolve, so ok has to be the opposite of having a
    // refusal text.
    EXPECT_EQ(answer.ok, !c.refusal) << answer.value.dump();
    if (c.refusal) expect_bare_text(answer.value, c.refusal);
  }
  EXPECT_EQ(call("get_settings").value.at("language"), "\U0001F600");
  // The refused save_history had a valid rawText and a bad optional sourceApp; the entry must not
  // be saved without the bad part.
  EXPECT_EQ(call("get_history").value, json::array());
  EXPECT_TRUE(desktop.calls().empty());
}

// The commands that can wait for the network, a disk the user chose, a
// model or the sound system answer from a task: the command thread answers
// the others meanwhile (paste-last's history read, a dictation's start).
TEST_F(CommandTableTest, CommandsThatCanWaitRunAsTasks) {
  // Stands in for the sound system while the test runs. The expected list holds "pulse" alone, so
  // the entry named "default" is left out of the answer.
  test_support::ScopedFakeAudioInput sound;
  sound.input.device_names = std::vector<std::optional<std::string>>{"pulse", "default"};
  ASSERT_EQ(history::save_history(database(), "kept", std::nullopt, std::nullopt, std::nullopt), 1);
  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // the whole answer, as {"ok":..,"value":..}
  } cases[] = {
      {"list_audio_devices", "{}", R"({"ok":true,"value":[{"name":"pulse"}]})"},
      {"check_microphone_permission", "{}", R"({"ok":true,"value":"authorized"})"},
      {"retry_history", R"({"id":1})",
       R"({"ok":false,"value":{"message":"This entry has no archived audio to retry."}})"},
      {"save_history_audio", R"({"fileName":"1.opus","targetPath":"/nowhere/1.opus"})",
       R"x({"ok":false,"value":{"message":"No such file or directory (os error 2)"}})x"},
      {"load_asr_model", R"({"modelType":"small"})", R"({"ok":false,"value":{"message":"Model not downloaded: small"}})"},
      {"load_polish_model", "{}", R"({"ok":false,"value":{"message":"Polish model not downloaded"}})"},
      {"polish_text", R"({"text":"hello"})", R"({"ok":false,"value":{"message":"Polish model not downloaded"}})"},
  };
  std::vector<std::shared_ptr<Answer>> answers;
  // All the commands are started before a task runs, so their answers are pending together while
  // the two quick commands below are called.
  for (const auto& c : cases) answers.push_back(invoke(c.command, json::parse(c.args)));
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_FALSE(answers[i]->settled) << cases[i].command;
  // These two must settle although seven tasks are still waiting; call itself reports an unsettled
  // answer. For start_recording just the settling is checked, not success, because without a
  // sign-in it cannot start.
  EXPECT_TRUE(call("get_history", R"({"limit":1})").ok);
  EXPECT_TRUE(call("start_recording").settled);

  run_tasks();
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    ASSERT_TRUE(answers[i]->settled);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((json{{"ok", answers[i]->ok}, {"value", answers[i]->value}}), json::parse(cases[i].answer));
  }
}

TEST_F(CommandTableTest, HistoryThroughTheTable) {
  // An optional argument under a snake_case key is not seen: no polished text.
  Answer first = call("save_history", R"({"rawText":"first","polished_text":"First."})");
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_TRUE(first.value.is_number_integer());
  Answer second = call("save_history", R"({"rawText":"second","polishedText":null,"sourceApp":"gedit"})");
  ASSERT_TRUE(second.ok);
  // Ids are handed out one after the other. The literal ids 1 and 2 further down rest on this and
  // on the database being new.
  EXPECT_EQ(second.value, first.value.get<int64_t>() + 1);
  // A required one under a snake_case key is missing.
  Answer refused = call("save_history", R"({"raw_text":"third"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("`rawText`"), std::string::npos);

  // A missing limit, a null one and a negative one all give both entries, the newest first.
  for (const char* args : {"{}", R"({"limit":null,"offset":null})", R"({"limit":-1})"}) {
    Answer page = call("get_history", args);
    ASSERT_TRUE(page.ok) << args;
    EXPECT_EQ(history_ids(page.value), (std::vector<int64_t>{2, 1})) << args;
  }
  Answer newest = call("get_history", R"({"limit":1,"offset":0})");
  ASSERT_EQ(newest.value.size(), 1u);
  const json& entry = newest.value[0];
  EXPECT_EQ(entry.at("raw_text"), "second");
  // The page sent null for polishedText; for an optional argument that is the same as leaving it
  // out.
  EXPECT_EQ(entry.at("polished_text"), nullptr);
  EXPECT_EQ(entry.at("source_app"), "gedit");
  EXPECT_EQ(entry.at("audio_path"), nullptr);
  // Pins the number of fields in an entry, so a field added to the record fails here until the
  // count is changed along with it.
  EXPECT_EQ(entry.size(), 8u);
  // Offset 1 skips the newest entry and reaches "first", whose polished text was sent under a key
  // the command does not read and so was not stored.
  EXPECT_EQ(call("get_history", R"({"offset":1})").value[0].at("polished_text"), nullptr);

  // A refused id deletes nothing; a good one deletes its row.
  EXPECT_FALSE(call("delete_history", R"({"id":1.5})").ok);
  EXPECT_EQ(history_ids(call("get_history").value), (std::vector<int64_t>{2, 1}));
  EXPECT_TRUE(call("delete_history", R"({"id":1})").ok);
  EXPECT_EQ(history_ids(call("get_history").value), (std::vector<int64_t>{2}));
  EXPECT_TRUE(call("clear_history").ok);
  EXPECT_EQ(call("get_history").value, json::array());
}

TEST_F(CommandTableTest, NamesMatchExactly) {
  for (const char* name :
       {"Get_settings", "get_settings ", " get_settings", "getSettings", "", "plugin:app|version"}) {
    // Starts as true so that the expectation below holds only if invoke has written the result of
    // dispatch over it.
    bool dispatched = true;
    auto answer = invoke(name, json::object(), &dispatched);
    EXPECT_FALSE(dispatched) << name;
    // For an unknown name dispatch returns false and leaves the page unanswered. The text of the
    // refusal is built apart from it, by not_found, which is checked after the loop.
    EXPECT_FALSE(answer->settled_on_return) << name;
  }
  EXPECT_EQ(shell::refusal::not_found("Get_settings"), "command Get_settings not found");
  EXPECT_TRUE(desktop.calls().empty());
}

// Written out by hand and used by two tests: one dispatches every name, the other asks where it
// runs. A new command belongs here too, and the count asserted below goes up with it.
constexpr std::string_view kEveryCommand[] = {
    "start_recording", "stop_recording", "cancel_recording", "set_dictate_options",
    "start_recording_stream", "load_asr_model", "polish_text", "load_polish_model",
    "write_prompt_file", "get_prompts_version", "get_history", "save_history", "delete_history",
    "retry_history", "clear_history", "save_history_audio", "get_settings", "set_setting",
    "get_proper_nouns", "set_proper_nouns", "get_models_config", "get_available_models",
    "get_model_status", "download_model", "list_audio_devices", "play_tone", "reset_hotkey_state", "update_hotkey",
    "update_paste_hotkey", "key_without_caps_lock", "begin_hotkey_capture", "end_hotkey_capture", "show_recorder",
    "hide_recorder", "resize_recorder", "take_recorder_focus", "return_recorder_focus", "update_tray_language",
    "simulate_paste", "check_microphone_permission", "check_accessibility_permission",
    "open_microphone_settings", "open_accessibility_settings", "get_platform_key", "get_frontmost_app"};

// Every command of the table is dispatched and answered, whatever its
// arguments: a result, an AppError or a bare text, never silence.
TEST_F(CommandTableTest, EveryCommandIsDispatchedAndAnswered) {
  // Catches a name dropped from or added to the list without a change to the count.
  ASSERT_EQ(std::size(kEveryCommand), 45u);
  for (std::string_view command : kEveryCommand) {
    bool dispatched = false;
    // With no arguments at all, a command that requires one is refused with a bare text, and the
    // others run. Either way the page must get an answer once the tasks have run.
    auto answer = invoke(std::string(command), json::object(), &dispatched);
    run_tasks();
    EXPECT_TRUE(dispatched) << command;
    EXPECT_TRUE(answer->settled) << command;
    if (!answer->ok) {
      const json& value = answer->value;
      // An AppError has "message" as its single key; an object with anything more is not accepted
      // as one.
      bool app_error = value.is_object() && value.size() == 1 && value.contains("message");
      EXPECT_TRUE(value.is_string() || app_error) << command << ": " << value.dump();
    }
  }
  // The cloud start needs a sign-in: it brought the settings window forward first.
  EXPECT_EQ(app_shell.requests(), (std::vector<std::string>{"show and focus settings", "activate"}));
}

// The paste runs on the main loop as it arrives, so that no command before it
// (a save waiting for the database, a retry waiting for the service) holds it
// up; nothing else does, so the main loop never waits for the database.
TEST(CommandPlaces, OnlyThePasteRunsOnTheMainLoop) {
  for (std::string_view command : kEveryCommand) {
    EXPECT_EQ(app::runs_on_main_loop(command), command == "simulate_paste") << command;
  }
  // A name that differs in case is not the paste command and gets no place on the main loop.
  EXPECT_FALSE(app::runs_on_main_loop("Simulate_paste"));
}

TEST_F(CommandTableTest, ResultsKeepTheirRecordShapes) {
  Answer models = call("get_available_models");
  // The order matters below: the first entry is the speech model, whose id the catalogue gives
  // under "asr", and the second has an empty list of languages.
  ASSERT_EQ(models.value.size(), 2u);
  EXPECT_EQ(models.value[0].at("languages"), json::array({"auto"}));
  EXPECT_EQ(models.value[1].at("languages"), json::array());
  EXPECT_EQ(models.value[0].at("status"), "not_downloaded");
  // The id is taken from the listing rather than written out, so the test does not depend on which
  // model the catalogue names. call takes its arguments as text, hence the dump.
  Answer status = call("get_model_status", json{{"modelId", models.value[0].at("id")}}.dump());
  EXPECT_EQ(status.value, "not_downloaded");
  Answer catalogue = call("get_models_config");
  EXPECT_EQ(catalogue.value.at("asr").at("model_id"), models.value[0].at("id"));
  Answer settings = call("get_settings");
  // Nothing has been stored in the harness's new home, so this is the default hotkey.
  EXPECT_EQ(settings.value.at("hotkey"), "CmdOrCtrl+Shift+Space");
  // Like the field count of a history entry, this changes whenever a setting is added to or
  // removed from the record.
  EXPECT_EQ(settings.value.size(), 13u);
}

TEST_F(CommandTableTest, AnAppErrorIsAnObjectWithItsMessageOnly) {
  const std::string message = "quote \" backslash \\ newline \n accent é";
  desktop.paste_result = errors::fail(message);
  Answer answer = call("simulate_paste");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (json{{"message", message}}));
  // The dump shows the text as a page would read it: the quote, the backslash and the newline are
  // escaped, while the accented letter stays as UTF-8.
  EXPECT_EQ(answer.value.dump(), R"({"message":"quote \" backslash \\ newline \n accent é"})");
}

// The paste answers once the window in front has taken its text: the call
// returns unanswered, and the page hears the desktop's answer when it comes.
TEST_F(CommandTableTest, ThePasteAnswersWhenTheDesktopDoes) {
  // The fake desktop now keeps the callback instead of calling it, which lets the test look at the
  // time between the call and the answer.
  desktop.hold_paste = true;
  auto answer = invoke("simulate_paste", json::object());
  EXPECT_FALSE(answer->settled);
  // Ends the test here if the command did not reach the desktop, since the next line calls what
  // was kept.
  ASSERT_TRUE(desktop.held_paste);
  desktop.held_paste(errors::fail(std::string("Failed to create key-up event")));
  ASSERT_TRUE(answer->settled);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, (json{{"message", "Failed to create key-up event"}}));

  // Other content on the clipboard by the answer: the page is told so.
  desktop.hold_paste = false;
  // This is not an error: the promise resolves, with false. pasted_content, the fake's default,
  // resolves with true, as the table in ArgumentsAndAnswers expects.
  desktop.paste_result = desktop_services::ClipboardAfterPaste::other_content;
  Answer replaced = call("simulate_paste");
  EXPECT_TRUE(replaced.ok);
  EXPECT_EQ(replaced.value, false);
}

TEST_F(CommandTableTest, AMissingSharedRecordIsABareTextNamingTheParameter) {
  shell::StateStore empty;
  // The store is the one thing replaced. spawn_task is still the harness's, so run_tasks also runs
  // the tasks started in this context.
  app::CommandContext without_state{empty, app_shell, desktop, context.spawn_task};
  struct Case {
    const char* command;
    const char* parameter;
  } cases[] = {
      {"get_settings", "`db`"},
      {"stop_recording", "`state`"},
      {"polish_text", "`state`"},
      {"start_recording", "`state`"},
  };
  for (const auto& c : cases) {
    // The text is there for polish_text, which would otherwise have a missing argument to report;
    // the other commands do not read it.
    auto answer = invoke(c.command, json{{"text", "x"}}, nullptr, &without_state);
    run_tasks();  // polish_text answers from its task
    ASSERT_TRUE(answer->settled) << c.command;
    EXPECT_FALSE(answer->ok);
    ASSERT_TRUE(answer->value.is_string()) << answer->value.dump();
    std::string text = answer->value.get<std::string>();
    EXPECT_NE(text.find(c.parameter), std::string::npos) << text;
    // The refusal has to name the command as well as the parameter, both in backquotes, as the
    // refusals of bad arguments do.
    EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
  }
  // A command that needs no shared record runs.
  auto answer = invoke("get_platform_key", json::object(), nullptr, &without_state);
  EXPECT_TRUE(answer->ok);
  // start_recording was refused for its missing record before it got as far as bringing the
  // settings window forward, which it does when just the sign-in is missing.
  EXPECT_TRUE(app_shell.requests().empty());
}

TEST_F(CommandTableTest, AnExceptionInACommandRejectsWithABareText) {
  // The fake runs this inside show_recorder, so the exception starts in the desktop and has to be
  // caught on its way through dispatch.
  desktop.show_throws = [] { throw std::runtime_error("window gone"); };
  Answer answer = call("show_recorder");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "command show_recorder failed: window gone");
  // An int has no what(), so this takes the path for exceptions that are not a std::exception, and
  // the answer gets a fixed text.
  desktop.show_throws = [] { throw 42; };
  EXPECT_EQ(call("show_recorder").value, "command show_recorder failed: unknown exception");
  // The table goes on serving.
  EXPECT_TRUE(call("hide_recorder").ok);
}

}  // namespace
