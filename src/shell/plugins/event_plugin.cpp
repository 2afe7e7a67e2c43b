/*
 * Turns a page's event calls into calls on the shared bus and answers them before returning.
 * `invoke` picks the branch by command name and takes text arguments through `text_argument`,
 * which rejects the call itself, so a branch goes on only with a usable value. The window label
 * for listen and unlisten comes from the invocation, not from the page's arguments.
 */
#include "shell/plugins/event_plugin.h"

#include <optional>

#include "shell/ipc/refusals.h"

namespace shell {
namespace {

// A non-empty text argument, or none after rejecting the call.
std::optional<std::string> text_argument(Invocation& invocation, std::string_view key) {
  auto value = invocation.args.find(key);
  if (value != invocation.args.end() && value->is_string() && !value->get_ref<const std::string&>().empty()) {
    return value->get<std::string>();
  }
  invocation.reply.reject(refusal::invalid_argument(invocation.command, key, "expected a non-empty string"));
  return std::nullopt;
}

nlohmann::ordered_json payload_of(const Invocation& invocation) {
  auto payload = invocation.args.find("payload");
  // An event sent without a payload carries JSON null.
  if (payload == invocation.args.end()) return nullptr;
  // The page message was refused at parse time past the nesting limit, so this copy is bounded.
  return nlohmann::ordered_json(*payload);
}

}  // namespace

bool EventPlugin::invoke(std::string_view command, Invocation& invocation) {
  if (command == "listen") {
    auto event = text_argument(invocation, "event");
    if (event) invocation.reply.resolve(bus_.listen(invocation.window_label, *event));
  } else if (command == "unlisten") {
    auto id = invocation.args.find("eventId");
    // Only an unsigned JSON integer passes: 7 is taken, while -1, 7.0 and "7" are refused.
    if (id == invocation.args.end() || !id->is_number_unsigned()) {
      invocation.reply.reject(refusal::invalid_argument(invocation.command, "eventId", "expected an event id"));
    } else {
      bus_.unlisten(invocation.window_label, id->get<std::uint64_t>());
      invocation.reply.resolve(nullptr);
    }
  } else if (command == "emit") {
    auto event = text_argument(invocation, "event");
    if (event) {
      bus_.emit(*event, payload_of(invocation));
      invocation.reply.resolve(nullptr);
    }
  } else if (command == "emit_to") {
    auto target = text_argument(invocation, "target");
    // Without a target the call is already rejected, so the event is not looked at.
    auto event = target ? text_argument(invocation, "event") : std::nullopt;
    if (event) {
      bus_.emit_to(*target, *event, payload_of(invocation));
      invocation.reply.resolve(nullptr);
    }
  } else {
    return false;
  }
  // True after a rejection too: false means an unknown command with its reply untouched.
  return true;
}

}  // namespace shell
