// A desktop shell that records what the engine asks of it: the events it
// sends and its requests to bring windows and the application to the front.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/app_shell.h"
#include "support/recording_event_sink.h"

namespace test_support {

class RecordingAppShell final : public shell::AppShell {
 public:
  // The labels of the windows that exist.
  explicit RecordingAppShell(std::set<std::string> windows = {"settings", "recorder"})
      : windows_(std::move(windows)) {}

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    events.emit(event, payload);
  }
  bool show_and_focus_window(std::string_view label) override;
  void activate_app() override;

  // The window requests in order: "show and focus <label>", "activate".
  std::vector<std::string> requests() const;

  RecordingEventSink events;

 private:
  const std::set<std::string> windows_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace test_support
