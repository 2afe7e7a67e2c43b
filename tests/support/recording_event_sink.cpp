/*
 * Turns each payload into text on arrival, so later changes to the JSON cannot reach the record,
 * and hands out copies under the mutex; a name without events gives an empty list.
 */
#include "support/recording_event_sink.h"

#include "core/json_text.h"

namespace test_support {

void RecordingEventSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), json_text::dump(payload)});
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingEventSink::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& recorded : events_) {
    if (recorded.name == event) texts.push_back(recorded.payload);
  }
  return texts;
}

}  // namespace test_support
