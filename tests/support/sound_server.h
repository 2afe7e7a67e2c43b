// A microphone of the test's own on the private sound server that scripts/test
// starts: a null sink whose monitor this process records from, so that what
// the test plays into the sink is what its default microphone hears, and
// tests that run at the same time do not hear each other.
#pragma once

#include <string>
#include <vector>

#include "support/recording_event_sink.h"

namespace test_support {

// False when the tests run without the private sound server.
bool has_sound_server();

class TestMicrophone {
 public:
  // Makes the sink and the process's default input; call it before the
  // capture opens the device. Throws when the server refuses.
  TestMicrophone();
  ~TestMicrophone();
  TestMicrophone(const TestMicrophone&) = delete;
  TestMicrophone& operator=(const TestMicrophone&) = delete;

  // Plays 16 kHz mono samples and returns when they have played.
  void play(const std::vector<float>& samples) const;

  // PortAudio's stream may take a while to deliver its first buffer (up to
  // two seconds on ALSA's PulseAudio plugin): plays faint pings until the
  // level meter hears one, or gives up after about five seconds. True when it heard.
  bool ping_until_heard(const RecordingEventSink& events) const;

 private:
  std::string sink_;
  std::string module_;
};

// True once an "audio:level" above the silence threshold was sent.
bool heard_something(const RecordingEventSink& events);

}  // namespace test_support
