// The private sound server that scripts/test starts: its null sink feeds the
// default source, so what a test plays into the sink is what the default
// microphone hears.
#pragma once

#include <string>
#include <vector>

#include "support/recording_event_sink.h"

namespace test_support {

// The sink's name, or none when the tests run without the server.
const char* test_sink();

// Plays 16 kHz mono samples into the sink and returns when they have played.
void play_into(const std::string& sink, const std::vector<float>& samples);

// Every stream on the default source hears whatever any test plays into the
// sink: the tests that play take turns, through a lock beside the private
// sound server's socket, held for the life of this object.
class SinkTurn {
 public:
  SinkTurn();
  ~SinkTurn();
  SinkTurn(const SinkTurn&) = delete;
  SinkTurn& operator=(const SinkTurn&) = delete;

 private:
  int fd_ = -1;
};

// True once an "audio:level" above the silence threshold was sent.
bool heard_something(const RecordingEventSink& events);

// A capture opens its stream on its own thread: plays faint pings until its
// level meter hears one (at most 50), so that what is played next goes into a
// running stream. True when it heard.
bool ping_until_heard(const std::string& sink, const RecordingEventSink& events);

}  // namespace test_support
