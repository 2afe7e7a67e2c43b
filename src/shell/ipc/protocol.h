// The wire between a page and the shell, apart from any webview: the
// application's own origin, the call a page sends, the envelope that answers
// it and the numbered pushes (events, channel messages) the shell sends.
//
//   page → shell  {"cmd": <name>, "args": {...}, "token": <t>}   (a JSON text)
//   shell → page  {"ok": bool, "value": <json>, "seq": n}        (the answer)
//   shell → page  {"seq": n, "kind": "event", "event", "payload"}
//                 {"seq": n, "kind": "channel", "id", "message"}
//
// `seq` numbers the pushes to one page document from 1; an answer carries the
// number of pushes sent before it, and the page delivers it only after those.
// A channel travels as an argument value {"__tarnwickChannel": id}.
//
// `token` is the window's secret, which the shell hands only to the top
// document of its own origin: a frame inside the page (another origin, data:,
// srcdoc or blob:) reaches the same message handler but cannot sign its calls.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::ipc {

// The pages' origin: a scheme of our own (not the "tarnwick" deep-link scheme)
// on one host.
inline constexpr std::string_view kScheme = "tarnwick-app";
inline constexpr std::string_view kHost = "localhost";

// The script-message handler the pages post their calls to.
inline constexpr std::string_view kHandlerName = "tarnwick";

// The URI of a page path resolved against the origin's root ("recorder.html"
// and "/recorder.html" give the same URI).
std::string page_uri(std::string_view page_path);

// True when the URI belongs to the application's own origin: exactly our
// scheme and host, no user info, no port.
bool is_own_origin(std::string_view uri);

// The asset key of a URI of our origin: the path from its first "/", without
// query and fragment ("/" when empty); none for any other URI.
std::optional<std::string> asset_key(std::string_view uri);

// "plugin:window|hide" is plugin "window", command "hide" (split at the first
// "|"); none for a key without the prefix or without a "|".
inline constexpr std::string_view kPluginPrefix = "plugin:";
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommand> split_plugin_key(std::string_view key);

// The longest call a page may send: far above any real one (an hour of
// dictation is some 60 KB of text), far below what would strain the program.
inline constexpr std::size_t kMaxCallBytes = 4 << 20;

struct Call {
  std::string command;
  nlohmann::json args;
  // The token the message carries ("" for none).
  std::string token = {};
  // The argument keys whose values hold a UTF-16 surrogate without its pair
  // (JSON.stringify writes one as an escape, "\ud800"): no Unicode text, so
  // such an argument is refused when it is taken.
  std::vector<std::string> lone_surrogate_keys = {};
};

// A page's call; the error is the bare text the call is refused with (a
// message too long, nested too deep, or no call at all).
std::expected<Call, std::string> parse_call(std::string_view text);

// A fresh secret for a window's pages: 32 hexadecimal digits from the
// system's random source.
std::string new_token();

// The answer to a call, as JSON text.
std::string envelope(bool ok, const nlohmann::ordered_json& value, std::uint64_t seq);

// The body of a push, before it is numbered.
nlohmann::ordered_json event_push(std::string_view event, const nlohmann::ordered_json& payload);
nlohmann::ordered_json channel_push(std::uint64_t channel_id, const nlohmann::ordered_json& message);

// A push numbered `seq`, as JSON text.
std::string push_text(std::uint64_t seq, const nlohmann::ordered_json& push);

// The channel id an argument value carries, if it is a channel.
std::optional<std::uint64_t> channel_id(const nlohmann::json& value);

}  // namespace shell::ipc
