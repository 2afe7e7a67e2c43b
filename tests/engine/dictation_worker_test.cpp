// The batch worker with fakes for the microphone, the encoder, the cloud
// client, Whisper and the archive: what it emits, logs and calls, case by case.
#include "engine/session/dictation_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "core/log.h"
#include "engine/opus/audio_archive.h"
#include "engine/opus/opus_encode.h"
#include "engine/session/session_commands.h"
#include "scripted_tools.h"
#include "support/files.h"
#include "support/poison.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace {

using test_support::poison;

// Every sample has the same value, so the level equals that value whatever the count. At 0.5 the
// sound is far above the silence limit, so the case with 7,999 samples can fail on its length
// alone.
std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

// A square wave: its level is `amplitude`.
std::vector<float> alternating(size_t count, float amplitude) {
  // Even positions keep +amplitude and odd ones get -amplitude. Each square is amplitude squared,
  // so the RMS is the amplitude itself: 0.0049 gives a recording just under the silence limit and
  // 0.005 one that passes.
  std::vector<float> samples(count, amplitude);
  for (size_t i = 1; i < count; i += 2) samples[i] = -amplitude;
  return samples;
}

// One run of the worker with its fakes.
struct ScriptedWorker : ScriptedTools {
  // The worker runs on the calling thread, so a test can read its events, calls and log as soon as
  // this returns. Everything a test scripts must be set before the call.
  void run() { asr::dictation_worker(events, state, inputs, tools()); }

  // "name payload" for every event sent.
  std::vector<std::string> emitted() const {
    // Name and payload are joined in the order sent, so comparing the lists checks the order of
    // the events and the exact JSON text, down to the order of its keys.
    std::vector<std::string> lines;
    for (const auto& event : events.events()) lines.push_back(event.name + " " + event.payload);
    return lines;
  }

  // The log with the measured time of the performance line left out.
  std::vector<std::string> log_without_timing() const {
    std::vector<std::string> lines;
    for (const auto& line : log) {
      // The pattern is anchored at the start of the line and covers only the first time. "[perf]
      // dictation (cloud): 0.01s (audio: 0.5s)" becomes "[perf] dictation (cloud): _s (audio:
      // 0.5s)", so the length of the audio is still compared, and other lines pass through
      // unchanged.
      lines.push_back(std::regex_replace(line, std::regex(R"(^(\[perf\] dictation \(\w+\)): \d+\.\d+s)"), "$1: _s"));
    }
    return lines;
  }

  // Holds the dictate options and the recording flags that the worker reads. A test that sets no
  // options gets the defaults, seen in the expected calls as preset=refined and translate=None.
  asr::RecordingState state;
  asr::DictationInputs inputs{.stop = asr::new_flag(), .cancel = asr::new_flag(), .context = stand_in_model()};
  test_support::RecordingEventSink events;
  std::vector<std::string> log;
  // Must stay declared after `log`: the lambda appends to that vector through `this`, and members
  // are destroyed in reverse order, so the sink goes before the vector it writes to.
  logging::ScopedSink log_sink{[this](std::string_view line) { log.emplace_back(line); }};
};

// Logged whenever the service's text is blank, even if the filter leaves nothing of the transcript
// that should replace it.
constexpr const char* kBlankServiceText = "[asr] the service's text is blank: keeping the transcript";

// The answer to a recording that is too short or too quiet. The duration is 0.0 although samples
// were captured, and there is neither an `audio_file` nor an `error_kind`: silence is not reported
// as a failure.
constexpr const char* kEmptyResult =
    R"(asr:result {"text":"","raw_text":"","needs_polish":false,"is_final":true,"audio_duration_secs":0.0,"store":false})";

// A failure still ends with a final "asr:result", sent after its "asr:error", so the page gets an
// end to the dictation either way. The kind is pasted in without JSON escaping, so pass only plain
// words such as asr_failed.
std::string failed_result(const std::string& kind) {
  return R"(asr:result {"text":"","raw_text":"","needs_polish":false,"is_final":true,"audio_duration_secs":0.0,"store":false,"error_kind":")" +
         kind + "\"}";
}

// The archive writes the recording's file while it is transcribed, on a
// thread of its own: each case also says what became of that file (nothing
// written, kept, or written and removed again).
TEST(DictationWorkerTableTest, WhatEachCaseEmitsLogsAndCalls) {
  using Test = ScriptedWorker;
  // The expected calls quote what the fakes hand over when a case changes nothing: an encoded file
  // of 100 bytes, and 8,000 samples, which at 16,000 a second are the 0.5 seconds in the results.
  const std::string dictate = "dictate 100 bytes, lang=None, preset=refined, translate=None, auto_polish=true";
  const std::string dictate_log = "[asr] cloud dictate (lang=None, preset=refined, translate=None)";
  const std::string transcribe = "transcribe 8000 samples, lang=None";
  // The polish gets the filtered transcript, and no language: only the dictate and transcribe
  // calls carry one.
  const std::string polish = R"(polish "hello there", preset=refined, auto_polish=true, translate=None)";
  const std::vector<std::string> unwritten = {};
  const std::vector<std::string> written = {"archive 100 bytes"};
  // A recording is removed by the name its archiving returned, so the write always comes first in
  // this list.
  const std::vector<std::string> removed = {"archive 100 bytes", "unarchive 1700000000000.opus"};
  // `raw_text` is what Whisper heard and `text` what the polish made of it. The cloud case with a
  // model loaded expects this same line, since a fallback gives the page a result no different
  // from local mode.
  const std::string local_result =
      R"(asr:result {"text":"Hello there.","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})";
  // The status sits in the middle of the message, and the quotes in its body have to be escaped in
  // the event, which is why the expected "asr:error" is built with dump() instead of being written
  // out.
  const std::string http_401 = "Cloud dictation failed after 3 attempts. Please check your network connection. "
                               "Last error: HTTP 401 Unauthorized: {\"error\":\"expired\"}";
  struct Case {
    const char* name;
    bool cloud_mode;
    // Runs on a fresh worker after its mode is set, and changes only what the case is about;
    // everything else keeps the scripted defaults.
    std::function<void(Test&)> arrange;
    std::vector<std::string> events;
    std::vector<std::string> calls;
    // Kept apart from `calls` because the archive runs on another thread: its place among the
    // worker's own calls is not fixed, so one merged list could differ from run to run.
    std::vector<std::string> archive;
    std::vector<std::string> log;
  };
  // The cases come in pairs around each decision. A cancelled run still captures but sends
  // nothing. 7,999 samples or an RMS of 0.0049 give the empty result, while 8,000 samples at 0.005
  // are transcribed. A failed encode ends a cloud dictation, which has nothing to upload, but a
  // local one goes on from the samples and only reports an `archive_error`. A polish of " \n " is
  // blank and gives way to the transcript, while " Hi " is kept with its blanks.
  const Case cases[] = {
      {"cancelled", true, [](Test& t) { t.inputs.cancel->set(); }, {}, {"capture"}, unwritten, {}},
      {"7,999 samples", true, [](Test& t) { t.captured = constant(7999, 0.5f); }, {kEmptyResult}, {"capture"},
       unwritten, {}},
      {"RMS 0.0049", true, [](Test& t) { t.captured = alternating(8000, 0.0049f); }, {kEmptyResult}, {"capture"},
       unwritten, {}},
      {"RMS 0.005", false, [](Test& t) { t.captured = alternating(8000, 0.005f); },
       {R"(asr:result {"text":"Hello there.","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", transcribe, polish}, written, {"[perf] dictation (local): _s (audio: 0.5s)"}},
      {"microphone not opened", true,
       [](Test& t) { t.captured = errors::fail("The microphone could not be opened: No input device available"); },
       {R"(asr:error "The microphone could not be opened: No input device available")",
        failed_result("microphone_unavailable")},
       {"capture"}, unwritten, {}},
      {"encode failed", true, [](Test& t) { t.encoded = errors::fail("Opus init error: bad arg"); },
       {R"(asr:error "Audio encode failed: Opus init error: bad arg")", failed_result("asr_failed")},
       {"capture"}, unwritten, {"[asr] opus encode failed: Opus init error: bad arg"}},
      {"upload refused with 401, no model", true,
       [&](Test& t) {
         // Without a model there is no fallback, so the failed upload becomes the outcome. The
         // sign-in question is asked only on this path; it is absent from the calls of the case
         // that falls back.
         t.inputs.context = nullptr;
         t.dictated = errors::fail(http_401);
       },
       {"asr:error " + nlohmann::json("Cloud dictation failed: " + http_401).dump(), failed_result("not_signed_in")},
       {"capture", dictate, "is_signed_in"}, removed, {dictate_log, "[asr] Cloud dictate failed: " + http_401}},
      {"upload failed while signed out, no model", true,
       [](Test& t) {
         t.inputs.context = nullptr;
         // An HTTP 500 says nothing about the account, so here not_signed_in can only come from
         // the sign-in question. The 401 case before it gets the same kind from its error.
         t.signed_in = false;
         t.dictated = errors::fail("HTTP 500 Internal Server Error: oops");
       },
       {R"(asr:error "Cloud dictation failed: HTTP 500 Internal Server Error: oops")", failed_result("not_signed_in")},
       {"capture", dictate, "is_signed_in"}, removed,
       {dictate_log, "[asr] Cloud dictate failed: HTTP 500 Internal Server Error: oops"}},
      {"upload failed, no model", true,
       [](Test& t) {
         t.inputs.context = nullptr;
         // Neither a 401 nor a missing sign-in, so the kind is the general asr_failed.
         t.dictated = errors::fail("timed out");
       },
       {R"(asr:error "Cloud dictation failed: timed out")", failed_result("asr_failed")},
       {"capture", dictate, "is_signed_in"}, removed, {dictate_log, "[asr] Cloud dictate failed: timed out"}},
      {"upload refused with 401, model loaded: local fallback", true,
       [&](Test& t) { t.dictated = errors::fail(http_401); }, {local_result},
       {"capture", dictate, transcribe, polish}, written,
       {dictate_log, "[asr] Cloud dictate failed: " + http_401, "[asr] Falling back to local transcription",
        "[perf] dictation (cloud): _s (audio: 0.5s)"}},
      // What a short spoken "Thank you." gives: the page stores the text, so
      // the recording stays with it.
      {"cloud with a raw transcript the filter empties", true,
       [](Test& t) { t.dictated = cloud::DictateResult{.raw_text = "thank you", .final_text = "Thank you.", .language = std::nullopt}; },
       {R"(asr:result {"text":"Thank you.","raw_text":"","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", dictate}, written, {dictate_log, "[perf] dictation (cloud): _s (audio: 0.5s)"}},
      {"cloud with an empty text", true,
       [](Test& t) { t.dictated = cloud::DictateResult{.raw_text = "hello world", .final_text = "", .language = std::nullopt}; },
       {R"(asr:result {"text":"hello world","raw_text":"hello world","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", dictate}, written,
       {dictate_log, "[perf] dictation (cloud): _s (audio: 0.5s)", kBlankServiceText}},
      {"cloud with an empty text of a raw transcript the filter empties", true,
       [](Test& t) { t.dictated = cloud::DictateResult{.raw_text = "you", .final_text = "", .language = std::nullopt}; },
       {R"(asr:result {"text":"","raw_text":"","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":false})"},
       {"capture", dictate}, removed,
       {dictate_log, "[perf] dictation (cloud): _s (audio: 0.5s)", kBlankServiceText}},
      {"cloud without a text, the file cannot be removed", true,
       [](Test& t) {
         t.dictated = cloud::DictateResult{.raw_text = "you", .final_text = "", .language = std::nullopt};
         // A failed removal is only logged: the result sent is the same as in the case before,
         // where the removal works.
         t.unarchived = errors::fail("Input/output error (os error 5)");
       },
       {R"(asr:result {"text":"","raw_text":"","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":false})"},
       {"capture", dictate}, removed,
       {dictate_log, "[perf] dictation (cloud): _s (audio: 0.5s)", kBlankServiceText,
        "[asr] the recording 1700000000000.opus of a dictation without a text stays: Input/output error (os error 5)"}},
      {"cloud", true, [](Test&) {},
       {R"(asr:result {"text":"Hello world.","raw_text":"hello world","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", dictate}, written, {dictate_log, "[perf] dictation (cloud): _s (audio: 0.5s)"}},
      {"local", false, [](Test&) {}, {local_result}, {"capture", transcribe, polish}, written,
       {"[perf] dictation (local): _s (audio: 0.5s)"}},
      {"local, nothing but a made-up word", false, [](Test& t) { t.transcript = std::string("  you  "); },
       {R"(asr:result {"text":"","raw_text":"","needs_polish":true,"is_final":true,"audio_duration_secs":0.5,"store":false})"},
       {"capture", transcribe}, removed, {"[perf] dictation (local): _s (audio: 0.5s)"}},
      {"local, the polish comes back blank", false, [](Test& t) { t.polished = std::string(" \n "); },
       {R"(asr:result {"text":"hello there","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", transcribe, polish}, written, {"[perf] dictation (local): _s (audio: 0.5s)"}},
      {"local, the polish keeps its blanks", false, [](Test& t) { t.polished = std::string(" Hi "); },
       {R"(asr:result {"text":" Hi ","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", transcribe, polish}, written, {"[perf] dictation (local): _s (audio: 0.5s)"}},
      {"local, the polish fails", false, [](Test& t) { t.polished = errors::fail("not signed in"); },
       {R"(asr:result {"text":"hello there","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", transcribe, polish}, written,
       {"[perf] dictation (local): _s (audio: 0.5s)",
        "[asr] cloud polish failed, keeping raw transcript: not signed in"}},
      {"local, the archive fails", false, [](Test& t) { t.archived = errors::fail("No space left on device (os error 28)"); },
       {R"x(asr:result {"text":"Hello there.","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"archive_error":"No space left on device (os error 28)"})x"},
       {"capture", transcribe, polish}, written,
       {"[perf] dictation (local): _s (audio: 0.5s)",
        "[asr] recording not saved: No space left on device (os error 28)"}},
      {"local, the file could not be encoded", false, [](Test& t) { t.encoded = errors::fail("Opus init error: bad arg"); },
       {R"(asr:result {"text":"Hello there.","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":0.5,"store":true,"archive_error":"Opus init error: bad arg"})"},
       {"capture", transcribe, polish}, unwritten,
       {"[perf] dictation (local): _s (audio: 0.5s)", "[asr] recording not saved: Opus init error: bad arg"}},
      {"local, Whisper fails", false,
       [](Test& t) { t.transcript = errors::fail("Whisper transcription failed: the encoder failed (whisper.cpp error -6)"); },
       {R"x(asr:error "Whisper transcription failed: the encoder failed (whisper.cpp error -6)")x",
        failed_result("asr_failed")},
       {"capture", transcribe}, removed, {}},
      {"local, 1.3 s", false, [](Test& t) { t.captured = constant(20800, 0.1f); },
       {R"(asr:result {"text":"Hello there.","raw_text":"hello there","needs_polish":false,"is_final":true,"audio_duration_secs":1.3,"store":true,"audio_file":"1700000000000.opus"})"},
       {"capture", "transcribe 20800 samples, lang=None", polish}, written,
       {"[perf] dictation (local): _s (audio: 1.3s)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new worker for each case, so no flag, event or log line carries over to the next.
    ScriptedWorker t;
    t.inputs.cloud_mode = c.cloud_mode;
    c.arrange(t);
    t.run();
    EXPECT_EQ(t.emitted(), c.events);
    EXPECT_EQ(t.roads().worker, c.calls);
    // Read without any waiting, so the worker must have finished with the archive's thread before
    // it returns.
    EXPECT_EQ(t.roads().archive, c.archive);
    // The whole log is compared, so an additional line fails the case as surely as a missing one.
    EXPECT_EQ(t.log_without_timing(), c.log);
  }
}

// The service heard the speech but sent a blank text: the filtered raw
// transcript is pasted and stored in its place, as on the local road when the
// polish comes back blank; never a blank text. With nothing left of the raw
// transcript either, the dictation gives nothing to paste or store, and its
// recording goes.
TEST(DictationWorkerTableTest, ABlankTextFromTheServiceGivesWayToTheTranscript) {
  struct Case {
    const char* name;
    const char* raw_text;
    const char* final_text;
    const char* pasted;  // the event's text
    const char* raw;     // the event's raw_text
    // One flag stands for both because they may not differ: a stored result names its file, and
    // one that is not stored has its file removed.
    bool stored;         // `store`, and the recording kept
  } cases[] = {
      {"empty", "black box dictation works.", "", "black box dictation works.", "black box dictation works.", true},
      {"a blank and a line feed", " black box dictation works. ", " \n", "black box dictation works.",
       "black box dictation works.", true},
      {"tabs and returns", "hello", "\t\r\n", "hello", "hello", true},
      {"ideographic and no-break spaces", "hello", "\u3000\u00a0", "hello", "hello", true},
      {"a made-up raw transcript", "Thank you", " ", "", "", false},
      {"nothing heard", "", "", "", "", false},
      {"punctuation only", " ... ", "\n", "", "", false},
      // Not blank: kept as the service sent it.
      {"a text with blanks around it", "hello", " Hello. ", " Hello. ", "hello", true},
      {"a zero-width space", "hello", "\u200b", "\u200b", "hello", true},
  };
  // Two steps decide each row: is the service's text blank, and if so, does the filter leave
  // anything of the raw transcript? For " ... " with "\n" both come out empty, so nothing is
  // pasted and the file goes. U+3000 and U+00A0 count as blank, U+200B does not, so a text of that
  // one character is kept as it is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWorker t;
    t.inputs.cloud_mode = true;
    t.dictated = cloud::DictateResult{.raw_text = c.raw_text, .final_text = c.final_text, .language = std::nullopt};
    t.run();
    // at(0) throws when no result was sent, which fails the test instead of parsing nothing.
    auto result = nlohmann::json::parse(t.events.payloads("asr:result").at(0));
    EXPECT_EQ(result["text"], c.pasted);
    EXPECT_EQ(result["raw_text"], c.raw);
    EXPECT_EQ(result["needs_polish"], false);
    EXPECT_EQ(result["store"], c.stored);
    EXPECT_EQ(result.contains("audio_file"), c.stored);
    const std::vector<std::string> written = {"archive 100 bytes"};
    const std::vector<std::string> removed = {"archive 100 bytes", "unarchive 1700000000000.opus"};
    EXPECT_EQ(t.roads().archive, c.stored ? written : removed);
    // A blank text is not a failure: even a dictation that ends with nothing reports no error.
    EXPECT_EQ(t.events.payloads("asr:error").size(), 0u);
  }
}

// Inheriting the scripted worker lets the test bodies name its members directly. The framework
// builds a new fixture for each test, so each starts with untouched flags and an empty log.
class DictationWorkerTest : public testing::Test, public ScriptedWorker {};

TEST_F(DictationWorkerTest, TheSettingsAndTheLatestOptionsReachTheCloudAndWhisper) {
  // The settings travel in `inputs`, while the preset and the target language are read from the
  // shared state. Both sources must show up in the calls below.
  inputs.language = "de";
  inputs.auto_polish = false;
  asr::set_dictate_options(state, "faithful", "Deutsch");
  dictated = errors::fail("timed out");  // falls back, so both cloud calls happen
  inputs.cloud_mode = true;
  run();
  // One run passes through all four calls, so a value dropped on the way to the fallback shows up
  // here, next to the upload that still had it.
  EXPECT_EQ(roads().worker,
            (std::vector<std::string>{
                "capture",
                R"(dictate 100 bytes, lang=Some("de"), preset=faithful, translate=Some("Deutsch"), auto_polish=false)",
                R"(transcribe 8000 samples, lang=Some("de"))",
                R"(polish "hello there", preset=faithful, auto_polish=false, translate=Some("Deutsch"))"}));
  // This line comes first because it is logged before the upload is tried, so it is there even
  // though the upload fails.
  EXPECT_EQ(log.front(), R"([asr] cloud dictate (lang=Some("de"), preset=faithful, translate=Some("Deutsch")))");
}

// The file that the capture made is what goes to the service and what the
// archive writes: the same bytes, handed on, not encoded or copied again.
TEST_F(DictationWorkerTest, TheUploadedFileIsTheArchivedFile) {
  std::mutex handing;  // the archive writes on a thread of its own
  // Addresses and not contents: a copy would have equal bytes and pass a comparison of contents,
  // but it lives at another address. The pointers are only compared, never read through.
  std::vector<const uint8_t*> handed;
  auto tools_seen = tools();
  // The scripted function is copied out before its slot is overwritten. A wrapper that called it
  // through `tools_seen` would call itself without end.
  auto capture = tools_seen.capture;
  const uint8_t* made = nullptr;
  tools_seen.capture = [&](const asr::StopFlag& stop, events::EventSink& sink) {
    auto recording = capture(stop, sink);
    // Noted before the recording is handed to the worker, so a copy made at any later point shows
    // up as a different pointer.
    made = recording->opus_file->data();
    return recording;
  };
  auto dictate = tools_seen.dictate;
  tools_seen.dictate = [&](std::span<const uint8_t> file, const cloud::DictateOptions& options) {
    // The upload and the archive write may hand over at the same moment on two threads, and
    // push_back on a shared vector needs the lock.
    std::lock_guard lock(handing);
    handed.push_back(file.data());
    return dictate(file, options);
  };
  auto archive = tools_seen.archive;
  tools_seen.archive = [&](std::span<const uint8_t> file) {
    std::lock_guard lock(handing);
    handed.push_back(file.data());
    return archive(file);
  };
  inputs.cloud_mode = true;
  asr::dictation_worker(events, state, inputs, tools_seen);
  // Both entries are the same pointer, so it does not matter which of the two threads came first.
  EXPECT_EQ(handed, (std::vector<const uint8_t*>{made, made}));
}

// The recording stays exactly with a result that the page stores (its event
// says `store`): a stored dictation always names its file, also when the
// filter emptied its raw transcript. A result without text is one the page
// never stores: no history entry will name its recording, so no file of it may
// stay in the archive, though it was written while the recording was
// transcribed. Nor may one of a dictation that failed, or whose result could
// not be sent.
TEST(DictationArchiveTest, OnlyARecordingThePageStoresLeavesAFile) {
  // A shell that cannot send the result (one failing as the program ends).
  struct FailingSink final : events::EventSink {
    // Throws for the result alone; other events are accepted and dropped. The test catches
    // nothing, so the worker has to deal with the exception itself and still remove the file.
    void emit(std::string_view event, const nlohmann::ordered_json&) override {
      if (event == "asr:result") throw std::runtime_error("the shell is gone");
    }
  };
  struct Case {
    const char* name;
    bool cloud_mode;
    std::function<void(ScriptedWorker&)> arrange;
    // Files expected in the archive afterwards, 0 or 1. The checks below derive `store` and
    // `audio_file` from it as well.
    size_t files;
    // Only the case with the failing sink turns this off, and its checks stop after the count of
    // files.
    bool result_sent = true;
  };
  const Case cases[] = {
      {"cloud, a text", true, [](ScriptedWorker&) {}, 1},
      {"cloud, a text of a raw transcript the filter empties", true,
       [](ScriptedWorker& t) {
         t.dictated = cloud::DictateResult{.raw_text = "thank you", .final_text = "Thank you.", .language = std::nullopt};
       },
       1},
      {"cloud, an empty text", true,
       [](ScriptedWorker& t) {
         t.dictated = cloud::DictateResult{.raw_text = "hello world", .final_text = "", .language = std::nullopt};
       },
       1},
      {"cloud, an empty text of a raw transcript the filter empties", true,
       [](ScriptedWorker& t) {
         t.dictated = cloud::DictateResult{.raw_text = "you", .final_text = "", .language = std::nullopt};
       },
       0},
      {"cloud, the upload fails without a model", true,
       [](ScriptedWorker& t) {
         t.inputs.context = nullptr;
         t.dictated = errors::fail("timed out");
       },
       0},
      {"local, a transcript", false, [](ScriptedWorker&) {}, 1},
      {"local, nothing but a made-up word", false, [](ScriptedWorker& t) { t.transcript = std::string("you"); }, 0},
      {"local, Whisper fails", false, [](ScriptedWorker& t) { t.transcript = errors::fail("Whisper failed"); }, 0},
      {"the result cannot be sent", true, [](ScriptedWorker&) {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so that files left by one are not counted in the next. It is
    // declared before the worker and so outlives it.
    test_support::TempHome home;
    ScriptedWorker t;
    t.inputs.cloud_mode = c.cloud_mode;
    // A really encoded file takes the place of the scripted 100 bytes: 8,000 samples of the value
    // 100, half a second at 16,000 a second. Its bytes are compared with the file on disk below.
    t.encoded = opus_encode::encode(std::vector<int16_t>(8000, 100), opus_encode::kBitrate);
    c.arrange(t);
    auto tools = t.tools();
    // Only writing and removing are real here; the microphone, the upload and Whisper stay
    // scripted. What is checked is the directory itself, not a list of calls.
    tools.archive = audio_archive::save_opus_file;
    tools.unarchive = asr::DictationTools::real().unarchive;
    FailingSink failing;
    // The two sinks are unrelated types, so the conditional needs one side cast to their common
    // base before it can yield a single reference.
    asr::dictation_worker(c.result_sent ? static_cast<events::EventSink&>(t.events) : failing, t.state, t.inputs,
                          tools);

    auto dir = home.data_dir() / "audio";
    // A directory that does not exist counts as no files.
    auto files = std::filesystem::exists(dir) ? test_support::list_dir(dir) : std::vector<std::string>{};
    // Fatal on purpose, because files[0] is read below whenever one file is expected.
    ASSERT_EQ(files.size(), c.files);
    // The recording sink was not used in this case, so at(0) would find no result to read.
    if (!c.result_sent) continue;
    auto result = nlohmann::json::parse(t.events.payloads("asr:result").at(0));
    EXPECT_EQ(result["store"], c.files == 1);
    EXPECT_EQ(result.contains("audio_file"), c.files == 1);
    if (c.files == 1) {
      EXPECT_EQ(result["audio_file"], files[0]);
      EXPECT_EQ(test_support::read_file(dir / files[0]), std::string(t.encoded->begin(), t.encoded->end()));
    }
  }
}

// The archive's wait for the disk (the file synced, then renamed) hides
// behind the upload's, or Whisper's: the file is written while they run, and
// the result is sent once both are done.
TEST(DictationArchiveTest, TheRecordingIsWrittenWhileItIsTranscribed) {
  // Both roads must overlap with the write: the cloud one waits inside the upload, the local one
  // inside Whisper.
  for (bool cloud_mode : {true, false}) {
    SCOPED_TRACE(cloud_mode ? "cloud" : "local");
    ScriptedWorker t;
    t.inputs.cloud_mode = cloud_mode;
    std::mutex mutex;
    std::condition_variable changed;
    // The two flags are a handshake under `mutex`: the archive sets `writing` when it starts, and
    // the transcription sets `written` once it has looked for that, which lets the archive go on.
    // Neither tells whether the file is finished.
    bool writing = false;
    bool written = false;
    auto tools = t.tools();
    auto archive = tools.archive;
    tools.archive = [&](std::span<const uint8_t> file) {
      // The wait below gives up the lock while it sleeps; otherwise the transcription could never
      // take it to set `written`.
      std::unique_lock lock(mutex);
      writing = true;
      changed.notify_all();
      // Ends only once the transcription has seen it start: a write that
      // waited for the transcription would never start.
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return written; });
      return archive(file);
    };
    bool written_meanwhile = false;
    auto seen_writing = [&] {
      std::unique_lock lock(mutex);
      // With a predicate, wait_for returns at once if the archive has already started, so a
      // notification sent earlier is not missed. If the write were held back until after the
      // transcription, this would end after 10 seconds with false and fail the test instead of
      // hanging it.
      written_meanwhile = changed.wait_for(lock, std::chrono::seconds(10), [&] { return writing; });
      written = true;
      changed.notify_all();
    };
    // Both wrappers are installed in either mode, but only one runs: a successful upload never
    // reaches Whisper, and the local road never uploads.
    auto dictate = tools.dictate;
    tools.dictate = [&](std::span<const uint8_t> file, const cloud::DictateOptions& options) {
      seen_writing();
      return dictate(file, options);
    };
    auto transcribe = tools.transcribe;
    tools.transcribe = [&](const asr::WhisperContext& context, std::span<const float> samples,
                           const std::optional<std::string>& language) {
      seen_writing();
      return transcribe(context, samples, language);
    };
    asr::dictation_worker(t.events, t.state, t.inputs, tools);
    EXPECT_TRUE(written_meanwhile);
    auto result = nlohmann::json::parse(t.events.payloads("asr:result").at(0));
    // The name is known only once the archive has returned, so its presence shows that the worker
    // waited for the write before it sent the result.
    EXPECT_EQ(result["audio_file"], "1700000000000.opus");
  }
}

// The options are set before they are poisoned, so using the old values would show as faithful and
// Deutsch. The run must still reach the polish, its last call, with the defaults.
TEST_F(DictationWorkerTest, PoisonedOptionsGiveTheDefaults) {
  asr::set_dictate_options(state, "faithful", "Deutsch");
  poison(state.dictate_options);
  run();
  EXPECT_EQ(roads().worker.back(), R"(polish "hello there", preset=refined, auto_polish=true, translate=None)");
}

// A microphone that never opened ends the recording, so the next start is
// not refused; a newer recording that took its place is left alone.
TEST_F(DictationWorkerTest, AMicrophoneThatNeverOpenedEndsOnlyItsOwnRecording) {
  captured = errors::fail("The microphone could not be opened: No input device available");
  **state.stop_flag.lock() = inputs.stop;
  **state.cancel_flag.lock() = inputs.cancel;
  **state.is_recording.lock() = true;
  // The state holds the very flags of this run's inputs, which is how the worker knows the
  // recording is its own and clears all three fields.
  run();
  EXPECT_FALSE(**state.is_recording.lock());
  EXPECT_FALSE(**state.stop_flag.lock());
  EXPECT_FALSE(**state.cancel_flag.lock());

  // The state now holds other flag objects than `inputs` does, as if a second recording had
  // started before this worker reported its failure.
  auto newer_stop = asr::new_flag();
  auto newer_cancel = asr::new_flag();
  **state.stop_flag.lock() = newer_stop;
  **state.cancel_flag.lock() = newer_cancel;
  **state.is_recording.lock() = true;
  // The same inputs and the same failing microphone as before; only the flags in the state differ,
  // so they alone decide that nothing is cleared.
  run();
  EXPECT_TRUE(**state.is_recording.lock());
  EXPECT_EQ(**state.stop_flag.lock(), newer_stop);
  EXPECT_EQ(**state.cancel_flag.lock(), newer_cancel);
  // Leaving the fields in place is not enough: setting either flag would stop or cancel the newer
  // recording.
  EXPECT_FALSE(newer_stop->is_set());
  EXPECT_FALSE(newer_cancel->is_set());
}

}  // namespace
