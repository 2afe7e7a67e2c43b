// The dictations between their stop and their end, and a quit that takes
// them over: what the quit stores of each, and which outcome goes where
// while dictations stop before, during and after the quit's wait.
#include "engine/session/dictations_in_flight.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/recording_event_sink.h"

namespace {

using namespace std::chrono_literals;
using asr::AsrEvent;
using asr::DictationOutcome;
using asr::DictationRow;
using asr::DictationsInFlight;

asr::RecordingFile written(std::string name) {
  std::promise<errors::Result<std::string>> file;
  file.set_value(std::move(name));
  return file.get_future().share();
}

// What the quit stores: the page's row for a result the page stores, nothing
// for one in which nothing was heard, and otherwise an entry without a text
// naming the recording, when it has one.
TEST(RowAtQuit, ThePagesRowNothingOrTheRecordingForARetry) {
  const std::optional<std::string> recording = "1741529159001.opus";
  struct Case {
    const char* name;
    std::optional<AsrEvent> result;
    std::optional<std::string> recording;
    std::optional<DictationRow> row;
  } cases[] = {
      {"a text", AsrEvent{.text = "Hello world.", .raw_text = "hello world", .audio_file = recording}, recording,
       DictationRow{.raw_text = "hello world", .polished_text = "Hello world.", .audio_file = recording}},
      {"a text equal to its transcript", AsrEvent{.text = "hello", .raw_text = "hello", .audio_file = recording},
       recording, DictationRow{.raw_text = "hello", .audio_file = recording}},
      {"a text of a transcript the filter emptied", AsrEvent{.text = "Thank you.", .audio_file = recording},
       recording, DictationRow{.raw_text = "Thank you.", .audio_file = recording}},
      {"a text whose recording could not be kept", AsrEvent{.text = "Hi.", .raw_text = "hi", .archive_error = "full"},
       std::nullopt, DictationRow{.raw_text = "hi", .polished_text = "Hi."}},
      {"nothing heard", AsrEvent{.raw_text = "hello"}, recording, std::nullopt},
      {"failed", AsrEvent{.error_kind = "asr_failed"}, recording, DictationRow{.raw_text = "", .audio_file = recording}},
      {"failed, no recording", AsrEvent{.error_kind = "asr_failed"}, std::nullopt, std::nullopt},
      {"no result in time", std::nullopt, recording, DictationRow{.raw_text = "", .audio_file = recording}},
      {"no result and no recording in time", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asr::row_at_quit(c.result, c.recording), c.row);
  }
}

const DictationOutcome kText{.result = AsrEvent{.text = "Hello.", .raw_text = "hello", .audio_file = "1.opus"}};
const DictationOutcome kNothingHeard{.result = AsrEvent{.raw_text = "um"}};

// Returns once a quit waits for the dictations: a dictation in which nothing
// was heard then no longer goes to the pages (and the quit stores nothing of it).
void wait_until_a_quit_waits(DictationsInFlight& in_flight) {
  while (DictationsInFlight::Place(in_flight, written("probe.opus")).to_pages(kNothingHeard)) {
    std::this_thread::sleep_for(5ms);
  }
}

// Before a quit, outcomes go to the pages; one that ends while the quit
// waits goes to the quit, also when it stopped only after the quit began;
// one that stops after the quit stopped waiting goes nowhere, and its
// recording stays. A quit given back (a restart that did not happen) tells
// the pages of each it took, and outcomes go to the pages again.
TEST(DictationsInFlight, EachOutcomeGoesToThePagesOrToTheQuitThatTookItOver) {
  DictationsInFlight in_flight;
  test_support::RecordingEventSink pages;
  {
    DictationsInFlight::Place before(in_flight, written("0.opus"));
    EXPECT_TRUE(before.to_pages(kText));
    EXPECT_FALSE(before.recording_kept_by_quit());
  }

  DictationsInFlight::Place early(in_flight, written("1.opus"));
  std::unique_ptr<DictationsInFlight::Place> meanwhile;
  std::thread ending([&] {
    wait_until_a_quit_waits(in_flight);
    meanwhile = std::make_unique<DictationsInFlight::Place>(in_flight, written("2.opus"));
    EXPECT_FALSE(early.to_pages(kText));
    EXPECT_FALSE(meanwhile->to_pages(kNothingHeard));
  });
  auto started = std::chrono::steady_clock::now();
  std::optional<DictationsInFlight::TakenOver> taken = in_flight.take_over(started + 10s, pages);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 9s) << "it waited only until they had ended";
  ending.join();
  std::vector<std::optional<DictationRow>> rows;
  for (const auto& dictation : taken->dictations) rows.push_back(dictation.row(started));
  std::erase(rows, std::nullopt);  // the probe, and the dictation in which nothing was heard
  EXPECT_EQ(rows, (std::vector<std::optional<DictationRow>>{
                      DictationRow{.raw_text = "hello", .polished_text = "Hello.", .audio_file = "1.opus"}}));
  EXPECT_TRUE(early.recording_kept_by_quit());
  EXPECT_FALSE(meanwhile->recording_kept_by_quit()) << "nothing heard: its recording goes";

  DictationsInFlight::Place late(in_flight, written("3.opus"));
  EXPECT_FALSE(late.to_pages(kText));
  EXPECT_TRUE(late.recording_kept_by_quit()) << "for the next start to name";
  EXPECT_TRUE(pages.events().empty());

  const size_t told = taken->dictations.size() + 1;  // and the late one
  taken.reset();
  EXPECT_EQ(pages.payloads("asr:result").size(), told) << "each dictation the quit took";
  for (const auto& payload : pages.payloads("asr:result")) EXPECT_NE(payload.find(R"("store":false)"), std::string::npos);
  DictationsInFlight::Place after(in_flight, written("4.opus"));
  EXPECT_TRUE(after.to_pages(kText));
}

// A dictation that ends without an outcome (its worker threw) counts as
// failed: the quit names its recording for a retry.
TEST(DictationsInFlight, OneEndingWithoutAnOutcomeWhileTheQuitWaitsIsFailed) {
  DictationsInFlight in_flight;
  test_support::RecordingEventSink pages;
  std::optional<DictationsInFlight::TakenOver> taken;
  std::thread quitting;
  {
    DictationsInFlight::Place place(in_flight, written("1.opus"));
    quitting = std::thread([&] { taken.emplace(in_flight.take_over(std::chrono::steady_clock::now() + 10s, pages)); });
    wait_until_a_quit_waits(in_flight);
    EXPECT_TRUE(place.recording_kept_by_quit());
  }
  quitting.join();
  std::vector<std::optional<DictationRow>> rows;
  for (const auto& dictation : taken->dictations) rows.push_back(dictation.row(std::chrono::steady_clock::now()));
  std::erase(rows, std::nullopt);  // the probe
  EXPECT_EQ(rows, (std::vector<std::optional<DictationRow>>{DictationRow{.raw_text = "", .audio_file = "1.opus"}}));
}

}  // namespace
