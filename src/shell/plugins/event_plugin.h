// "plugin:event|…": a page listens to events by name and stops listening,
// and sends an event to every window or to one window.
//   listen {event}                 → the listener's id
//   unlisten {event, eventId}      → null
//   emit {event, payload}          → null
//   emit_to {target, event, payload} → null
#pragma once

#include "shell/ipc/event_bus.h"
#include "shell/plugin.h"

namespace shell {

class EventPlugin : public Plugin {
 public:
  explicit EventPlugin(EventBus& bus) : bus_(bus) {}
  std::string_view name() const override { return "event"; }
  bool invoke(std::string_view command, Invocation& invocation) override;

 private:
  EventBus& bus_;
};

}  // namespace shell
