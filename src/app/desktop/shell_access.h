// What the desktop integration asks of the desktop shell: its windows by
// label, events to every page or to one window's page, and the end of the
// application. Events may be sent from any thread.
#pragma once

#include <string_view>

#include "core/event_sink.h"
#include "platform/desktop_window.h"

namespace desktop {

inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kRecorderWindow = "recorder";

class Shell : public events::EventSink {
 public:
  // The window with this label, or null.
  virtual windows::Window* window(std::string_view label) = 0;
  // Sends the event to the page of one window only; nothing when it does not exist.
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload) = 0;
  // Ends the application with this exit status.
  virtual void exit(int status) = 0;
};

}  // namespace desktop
