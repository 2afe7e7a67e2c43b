// A progress channel that a page created and handed over as a command
// argument. Messages arrive at the page in the order they were sent, and all
// of them before the reply of the command that received the channel. Sending
// to a page that has gone is silently dropped. Safe to use from any thread.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace shell {

class Channel {
 public:
  using Send = std::function<void(nlohmann::ordered_json message)>;
  explicit Channel(Send send) : send_(std::move(send)) {}
  void send(nlohmann::ordered_json message) const { send_(std::move(message)); }

 private:
  Send send_;
};

}  // namespace shell
