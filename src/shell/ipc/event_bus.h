// Which page listens to which event, and the delivery of an event to the
// pages that listen. Main thread only (the shell posts emits from other
// threads to the main loop first, so they keep their order).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class EventBus {
 public:
  // Sends one push (see ipc/protocol.h) to the page of the window `label`.
  using Deliver = std::function<void(std::string_view label, const nlohmann::ordered_json& push)>;

  explicit EventBus(Deliver deliver) : deliver_(std::move(deliver)) {}

  // A listener of the page in window `label`; returns its id.
  std::uint64_t listen(std::string_view label, std::string_view event);
  void unlisten(std::string_view label, std::uint64_t id);
  // The window's page was replaced: its listeners went with it.
  void forget_page(std::string_view label);

  // To every window whose page listens to `event` (once per window).
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  // To the window `label`, if its page listens to `event`.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) const;

 private:
  struct Listener {
    std::string label;
    std::string event;
    std::uint64_t id;
  };
  bool listens(std::string_view label, std::string_view event) const;

  Deliver deliver_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace shell
