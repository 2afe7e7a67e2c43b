/*
 * Keeps one flat list of listeners and turns an event into pushes for the windows found in it.
 */
#include "shell/ipc/event_bus.h"

#include <algorithm>

#include "shell/ipc/protocol.h"

namespace shell {

std::uint64_t EventBus::listen(std::string_view label, std::string_view event) {
  // One counter serves all windows and forget_page does not reset it, so a late unlisten from an
  // old page cannot hit a newer listener.
  listeners_.push_back({std::string(label), std::string(event), next_id_});
  return next_id_++;
}

void EventBus::unlisten(std::string_view label, std::uint64_t id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.label == label && l.id == id; });
}

void EventBus::forget_page(std::string_view label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.label == label; });
}

bool EventBus::listens(std::string_view label, std::string_view event) const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.label == label && l.event == event; });
}

void EventBus::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  // The views point into listeners_, so deliver_ must not add or remove listeners during the loop
  // below. With two listeners in "main" and one in "settings", two pushes go out.
  std::vector<std::string_view> labels;
  for (const auto& listener : listeners_) {
    if (listener.event == event && std::find(labels.begin(), labels.end(), listener.label) == labels.end()) {
      labels.push_back(listener.label);
    }
  }
  if (labels.empty()) return;
  auto push = ipc::event_push(event, payload);
  for (auto label : labels) deliver_(label, push);
}

void EventBus::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) const {
  if (listens(label, event)) deliver_(label, ipc::event_push(event, payload));
}

}  // namespace shell
