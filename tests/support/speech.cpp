/*
 * Turns text into speech samples by running espeak-ng and then sox through the system shell, with
 * the files between the two steps in a temporary directory, and computes sine tones directly.
 * speech_samples_for repeats the result of a single speech_samples call. A command that exits with
 * a nonzero status ends the call with an exception.
 */
#include "support/speech.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "support/temp_home.h"

namespace test_support {
namespace {

// A single quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
// quote and opens the string again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

}  // namespace

std::vector<float> speech_samples(const std::string& text) {
  auto dir = make_temp_dir("tarnwick-speech-");
  auto wav = dir / "speech.wav";
  auto raw = dir / "speech.raw";
  run("espeak-ng -w " + shell_quote(wav.string()) + " " + shell_quote(text));
  run("sox " + shell_quote(wav.string()) + " -t raw -r 16000 -c 1 -e signed-integer -b 16 " +
      shell_quote(raw.string()));
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  int16_t sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
    // Maps the 16-bit range onto -1.0 up to just under 1.0: -16384 becomes -0.5.
    samples.push_back(static_cast<float>(sample) / 32768.0f);
  }
  std::filesystem::remove_all(dir);
  return samples;
}

std::vector<float> speech_samples_for(double seconds, const std::string& text) {
  auto once = speech_samples(text);
  // With nothing to append, the loop below would never reach its length.
  if (once.empty()) throw std::runtime_error("espeak-ng produced no audio");
  std::vector<float> samples;
  // Appends whole copies and cuts none: 1.5 s of speech asked to fill 4 s gives 4.5 s.
  while (samples.size() < static_cast<size_t>(seconds * 16000)) {
    samples.insert(samples.end(), once.begin(), once.end());
  }
  return samples;
}

std::vector<float> tone_samples(double frequency, double seconds, float amplitude) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                         static_cast<double>(i) / 16000.0));
  }
  return samples;
}

}  // namespace test_support
