// Fakes for everything the dictation worker uses: each gives what the test's
// script says and records how it was called, from any thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/session/dictation_worker.h"

// Any model will do: the fake transcription never looks inside.
inline asr::WhisperContext stand_in_model() {
  static int model;
  return asr::WhisperContext(reinterpret_cast<whisper_context*>(&model), [](whisper_context*) {});
}

class ScriptedTools {
 public:
  asr::DictationTools tools() {
    return {
        .capture = [this](const asr::StopFlag& stop, events::EventSink&) -> errors::Result<asr::Recording> {
          record("capture");
          auto samples = capture(stop);
          if (!samples) return errors::fail(samples.error());
          asr::Recording recording{.samples = std::move(*samples), .loudness = {}, .opus_file = encoded};
          recording.loudness.add(recording.samples);
          return recording;
        },
        .dictate = [this](std::span<const uint8_t> file, const cloud::DictateOptions& options) {
          record(fmt::format("dictate {} bytes, lang={}, preset={}, translate={}, auto_polish={}", file.size(),
                             errors::debug_optional(options.input_language), options.polish_preset,
                             errors::debug_optional(options.translate_to), options.auto_polish));
          return dictated;
        },
        .is_signed_in = [this] {
          record("is_signed_in");
          return signed_in;
        },
        .transcribe = [this](const asr::WhisperContext&, std::span<const float> samples,
                             const std::optional<std::string>& language) {
          record(fmt::format("transcribe {} samples, lang={}", samples.size(), errors::debug_optional(language)));
          return transcript;
        },
        .archive = [this](std::span<const uint8_t> file) {
          record(fmt::format("archive {} bytes", file.size()));
          return archived;
        },
        .unarchive = [this](std::string_view name) {
          record(fmt::format("unarchive {}", name));
          return unarchived;
        },
        .polish_cloud = [this](std::string_view text, std::string_view preset, bool auto_polish,
                               const std::optional<std::string>& target) {
          record(fmt::format("polish {}, preset={}, auto_polish={}, translate={}", errors::debug_quoted(text),
                             preset, auto_polish, errors::debug_optional(target)));
          return polished;
        },
    };
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The archive writes on a thread of its own, beside the rest: the calls
  // of the worker's road, in their order, and the archive's, in theirs.
  struct Roads {
    std::vector<std::string> worker;
    std::vector<std::string> archive;
  };
  Roads roads() const {
    Roads roads;
    for (const auto& call : calls()) {
      (call.starts_with("archive ") || call.starts_with("unarchive ") ? roads.archive : roads.worker).push_back(call);
    }
    return roads;
  }

  // The script. By default the microphone hears half a second at a level of
  // 0.1, and the capture encodes it into a file of 100 bytes.
  std::function<errors::Result<std::vector<float>>(const asr::StopFlag&)> capture =
      [this](const asr::StopFlag&) { return captured; };
  errors::Result<std::vector<float>> captured = std::vector<float>(8000, 0.1f);
  errors::Result<std::vector<uint8_t>> encoded = std::vector<uint8_t>(100, 'x');
  errors::Result<cloud::DictateResult> dictated =
      cloud::DictateResult{.raw_text = " hello world ", .final_text = "Hello world.", .language = "en"};
  bool signed_in = true;
  errors::Result<std::string> transcript = std::string("hello there");
  errors::Result<std::string> archived = std::string("1700000000000.opus");
  errors::Result<void> unarchived = {};
  errors::Result<std::string> polished = std::string("Hello there.");

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};
