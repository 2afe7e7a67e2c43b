// One command call from a page as the transport hands it over: the name, the
// argument object, the label of the window whose page sent it (known to the
// transport, never claimed by the page) and the reply that settles the call.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/channel.h"
#include "shell/reply.h"

namespace shell {

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  Reply reply;
  // Turns an argument value into the page's progress channel; null when the
  // value is not a channel of this page.
  std::function<std::shared_ptr<Channel>(const nlohmann::json& value)> open_channel;
  // The argument keys whose values held a UTF-16 surrogate without its pair:
  // not Unicode text, refused when the argument is taken.
  std::vector<std::string> lone_surrogate_keys = {};
};

}  // namespace shell
