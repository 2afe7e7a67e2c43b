// What the engine asks of the desktop shell beyond events: bringing a window
// and the application to the front. The shell implements it; tests record.
#pragma once

#include <string_view>

#include "core/event_sink.h"

namespace shell {

class AppShell : public events::EventSink {
 public:
  // Shows the window with this label and gives it focus, ignoring a refusal of
  // either request; false when no window has the label.
  virtual bool show_and_focus_window(std::string_view label) = 0;
  // Brings the application in front of the others.
  virtual void activate_app() = 0;
};

}  // namespace shell
