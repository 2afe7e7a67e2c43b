// An event sink that keeps every event sent, in order; safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/event_sink.h"

namespace test_support {

struct RecordedEvent {
  std::string name;
  std::string payload;  // compact JSON text
};

class RecordingEventSink final : public events::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  std::vector<RecordedEvent> events() const;
  // The payloads of the events with this name, as JSON texts.
  std::vector<std::string> payloads(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace test_support
