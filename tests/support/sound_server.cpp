#include "support/sound_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/speech.h"
#include "support/temp_home.h"

namespace test_support {
namespace {

// The command's standard output without its last line feed; throws when it fails.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[256];
  while (size_t read = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, read);
  if (pclose(pipe.release()) != 0) throw std::runtime_error("failed: " + command);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace

bool has_sound_server() { return std::getenv("TARNWICK_TEST_PULSE_SINK") != nullptr; }

TestMicrophone::TestMicrophone() : sink_("tarnwick_mic_" + std::to_string(getpid())) {
  module_ = run("pactl load-module module-null-sink sink_name=" + sink_ +
                " format=float32le rate=16000 channels=1");
  // The sound server's clients take their default source from here.
  setenv("PULSE_SOURCE", (sink_ + ".monitor").c_str(), 1);
}

TestMicrophone::~TestMicrophone() {
  unsetenv("PULSE_SOURCE");
  int status = std::system(("pactl unload-module " + module_).c_str());
  (void)status;  // a sink left behind goes with the server
}

void TestMicrophone::play(const std::vector<float>& samples) const {
  auto dir = make_temp_dir("tarnwick-play-");
  auto file = dir / "sound.f32";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  std::string command =
      "paplay --raw --format=float32le --rate=16000 --channels=1 --device=" + sink_ + " " + file.string();
  int status = std::system(command.c_str());
  std::filesystem::remove_all(dir);
  if (status != 0) throw std::runtime_error("failed: " + command);
}

bool TestMicrophone::ping_until_heard(const RecordingEventSink& events) const {
  auto ping = tone_samples(1000, 0.1, 0.02f);
  for (int i = 0; i < 50 && !heard_something(events); ++i) play(ping);
  return heard_something(events);
}

bool heard_something(const RecordingEventSink& events) {
  for (const auto& level : events.payloads("audio:level")) {
    if (std::stod(level) > 0.005) return true;
  }
  return false;
}

}  // namespace test_support
