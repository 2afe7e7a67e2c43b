/*
 * Plays samples with the paplay command and judges from recorded level events whether a capture
 * heard them. A test that plays first takes a SinkTurn, starts its capture, calls
 * ping_until_heard, and then plays its real sound.
 */
#include "support/sound_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/speech.h"
#include "support/temp_home.h"

namespace test_support {

const char* test_sink() { return std::getenv("TARNWICK_TEST_PULSE_SINK"); }

void play_into(const std::string& sink, const std::vector<float>& samples) {
  auto dir = make_temp_dir("tarnwick-play-");
  auto file = dir / "sound.f32";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  std::string command = "paplay --raw --format=float32le --rate=16000 --channels=1 --device=" + sink + " " +
                        file.string();
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  std::filesystem::remove_all(dir);
}

SinkTurn::SinkTurn() {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server) {
    ADD_FAILURE() << "PULSE_SERVER names no private sound server";
    return;
  }
  // "unix:/run/x/native" becomes "/run/x/native". Without a colon, npos + 1 wraps to 0 and the
  // whole text is kept.
  std::string socket = std::string(server).substr(std::string(server).find(':') + 1);
  fd_ = ::open((socket + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  // Blocks until the current holder closes its descriptor. A failure marks the test failed but
  // does not throw.
  if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << socket << ".lock";
}

SinkTurn::~SinkTurn() {
  if (fd_ >= 0) ::close(fd_);
}

bool heard_something(const RecordingEventSink& events) {
  for (const auto& level : events.payloads("audio:level")) {
    if (std::stod(level) > 0.005) return true;
  }
  return false;
}

bool ping_until_heard(const std::string& sink, const RecordingEventSink& events) {
  auto ping = tone_samples(1000, 0.1, 0.02f);
  for (int i = 0; i < 50 && !heard_something(events); ++i) play_into(sink, ping);
  // Checked again because the loop can end on its count right after the fiftieth ping.
  return heard_something(events);
}

}  // namespace test_support
