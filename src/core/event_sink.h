// How the backend sends an event to the pages without knowing the desktop
// shell: the shell implements it, tests record what is sent.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace events {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event to every page; members of an object payload keep their order.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace events
