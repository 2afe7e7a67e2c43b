#include "shell/ipc/protocol.h"

#include <fmt/format.h>

#include "core/json_text.h"

namespace shell::ipc {
namespace {

constexpr std::string_view kChannelMarker = "__tarnwickChannel";

std::string origin() { return fmt::format("{}://{}", kScheme, kHost); }

}  // namespace

std::string page_uri(std::string_view page_path) {
  return page_path.starts_with('/') ? origin() + std::string(page_path) : fmt::format("{}/{}", origin(), page_path);
}

bool is_own_origin(std::string_view uri) {
  auto prefix = origin();
  if (!uri.starts_with(prefix)) return false;
  auto rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> asset_key(std::string_view uri) {
  if (!is_own_origin(uri)) return std::nullopt;
  auto path = uri.substr(origin().size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string("/");
  return std::string(path);
}

std::expected<Call, std::string> parse_call(std::string_view text) {
  auto message = json_text::parse_outside(text);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return std::unexpected(std::string("the message is not a command call"));
  }
  Call call{message["cmd"].get<std::string>(), nlohmann::json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      return std::unexpected(fmt::format("the arguments of {} are not an object", call.command));
    }
    call.args = std::move(*args);
  }
  return call;
}

std::string envelope(bool ok, const nlohmann::ordered_json& value, std::uint64_t seq) {
  return json_text::dump(nlohmann::ordered_json{{"ok", ok}, {"value", value}, {"seq", seq}});
}

nlohmann::ordered_json event_push(std::string_view event, const nlohmann::ordered_json& payload) {
  return {{"kind", "event"}, {"event", event}, {"payload", payload}};
}

nlohmann::ordered_json channel_push(std::uint64_t channel_id, const nlohmann::ordered_json& message) {
  return {{"kind", "channel"}, {"id", channel_id}, {"message", message}};
}

std::string push_text(std::uint64_t seq, const nlohmann::ordered_json& push) {
  nlohmann::ordered_json numbered{{"seq", seq}};
  numbered.update(push);
  return json_text::dump(numbered);
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto id = value.find(kChannelMarker);
  if (id == value.end() || !id->is_number_integer() || *id < 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

}  // namespace shell::ipc
