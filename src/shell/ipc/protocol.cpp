/*
 * Turns the text a page posts into a checked Call, and the shell's answers and pushes into JSON
 * text for the page. parse_call is the way in; envelope is the way out for replies, and push_text
 * for the objects that event_push and channel_push build. The address helpers decide what belongs
 * to the application's own origin and which asset it names. No state is kept between calls.
 */
#include "shell/ipc/protocol.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "core/json_text.h"
#include "core/unicode_text.h"

namespace shell::ipc {
namespace {

constexpr std::string_view kChannelMarker = "__tarnwickChannel";

std::string origin() { return fmt::format("{}://{}", kScheme, kHost); }

// A noncharacter (U+FDD0) that stands in for an unpaired surrogate escape.
constexpr std::string_view kLoneSurrogateEscape = "\\ufdd0";
// The UTF-8 bytes of U+FDD0, which is what the escape above becomes once the text is parsed.
constexpr std::string_view kLoneSurrogateMark = "\xef\xb7\x90";
constexpr std::string_view kReplacementCharacter = "\xef\xbf\xbd";

std::optional<unsigned> escaped_code_unit(std::string_view text, size_t at) {
  // The length test comes first, so a caller may pass a position at or past the end of the text.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  auto digits = text.substr(at + 2, 4);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + 4, unit, 16);
  // All four digits must be consumed: from_chars would otherwise accept "12" out of "12zz" as a
  // number.
  if (error != std::errc() || end != digits.data() + 4) return std::nullopt;
  return unit;
}

// The JSON text with every "\uXXXX" escape of an unpaired surrogate inside a
// string replaced by the escape of kLoneSurrogateMark; none when it has none.
std::optional<std::string> mark_lone_surrogates(std::string_view text) {
  std::string marked;
  bool found = false;
  // Escapes count only inside strings. An escaped quote is consumed together with its backslash
  // below, so it does not flip this flag.
  bool in_string = false;
  for (size_t at = 0; at < text.size();) {
    char c = text[at];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      marked += c;
      ++at;
      continue;
    }
    auto unit = escaped_code_unit(text, at);
    if (!unit || *unit < 0xd800 || *unit > 0xdfff) {
      marked.append(text.substr(at, 2));  // an escape of one character, or the start of one
      at += 2;
      continue;
    }
    // D83D followed by DE00 is a pair and is kept whole. In D83D D83D DE00 the first unit is
    // marked alone, and the scan moves on by six characters so that the other two still pair up.
    auto next = escaped_code_unit(text, at + 6);
    if (*unit <= 0xdbff && next && *next >= 0xdc00 && *next <= 0xdfff) {
      marked.append(text.substr(at, 12));  // a pair: one character outside the BMP
      at += 12;
      continue;
    }
    marked += kLoneSurrogateEscape;
    found = true;
    at += 6;
  }
  if (!found) return std::nullopt;
  return marked;
}

// Looks through nested arrays and objects, keys included. The recursion is bounded because
// parse_call refuses text that nests too deeply before parsing it.
bool holds_mark(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find(kLoneSurrogateMark) != std::string::npos;
  if (value.is_array()) return std::ranges::any_of(value, holds_mark);
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (key.find(kLoneSurrogateMark) != std::string::npos || holds_mark(item)) return true;
    }
  }
  return false;
}

}  // namespace

std::string page_uri(std::string_view page_path) {
  return page_path.starts_with('/') ? origin() + std::string(page_path) : fmt::format("{}/{}", origin(), page_path);
}

bool is_own_origin(std::string_view uri) {
  auto prefix = origin();
  if (!uri.starts_with(prefix)) return false;
  auto rest = uri.substr(prefix.size());
  // The prefix alone is not enough: a longer host name or an added port also starts with it, so
  // the next character must end the host part.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<PluginCommand> split_plugin_key(std::string_view key) {
  if (!key.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // The first bar separates the parts, so a further bar stays in the command: "plugin:a|b|c" gives
  // "a" and "b|c".
  return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::optional<std::string> asset_key(std::string_view uri) {
  if (!is_own_origin(uri)) return std::nullopt;
  auto path = uri.substr(origin().size());
  // Query and fragment are cut off, so "/app.js?v=2#top" gives "/app.js". Without either,
  // find_first_of returns npos and the whole path stays.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string("/");
  return std::string(path);
}

std::expected<Call, std::string> parse_call(std::string_view text) {
  // Size and depth are checked on the raw text, before the parser spends memory or stack on it.
  if (text.size() > kMaxCallBytes) {
    return std::unexpected(
        fmt::format("the message is too long: {} bytes, a call may have {}", text.size(), kMaxCallBytes));
  }
  if (json_text::nests_deeper_than(text, json_text::kMaxOutsideDepth)) {
    return std::unexpected(
        fmt::format("the message nests deeper than {} levels", json_text::kMaxOutsideDepth));
  }
  auto message = json_text::parse_outside(text);
  std::optional<std::string> marked;
  // The text is scanned for surrogates only after a failed parse. If none is found, or the marked
  // text fails as well, message stays discarded and the next check refuses it.
  if (message.is_discarded() && (marked = mark_lone_surrogates(text))) {
    message = json_text::parse_outside(*marked);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return std::unexpected(std::string("the message is not a command call"));
  }
  Call call{message["cmd"].get<std::string>(), nlohmann::json::object()};
  // Missing and null arguments both leave the empty object in place; an array or a plain value is
  // refused.
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      return std::unexpected(fmt::format("the arguments of {} are not an object", unicode::excerpt(call.command)));
    }
    call.args = std::move(*args);
  }
  // A missing token is no error at this point; PageEndpoint::caller_of compares it and decides
  // what the call counts as.
  if (auto token = message.find("token"); token != message.end() && token->is_string()) {
    call.token = token->get<std::string>();
  }
  if (marked) {
    for (const auto& [key, value] : call.args.items()) {
      // Only the top-level argument is recorded, however deep the mark lies: a bad string in {"a":
      // {"b": ["..."]}} lists "a".
      if (key.find(kLoneSurrogateMark) == std::string::npos && !holds_mark(value)) continue;
      // A key is named as a reader of the text would show it.
      std::string name = key;
      // Ends because the replacement does not contain the mark, so each round removes one.
      for (size_t at; (at = name.find(kLoneSurrogateMark)) != std::string::npos;) {
        name.replace(at, kLoneSurrogateMark.size(), kReplacementCharacter);
      }
      call.lone_surrogate_keys.push_back(std::move(name));
    }
  }
  return call;
}

std::string new_token() {
  unsigned char bytes[16];
  size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop runs
  // until all 16 are filled; they become 32 hex digits. Any other error throws, and no token is
  // made.
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
    if (got > 0) filled += static_cast<size_t>(got);
  }
  std::string token;
  for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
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
  // The number goes in first and ordered_json keeps insertion order, so "seq" leads the text.
  // update would overwrite it if the push had a "seq" key of its own, so pushes must not use that
  // name.
  numbered.update(push);
  return json_text::dump(numbered);
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  // The marker must be the only key, so an ordinary object that happens to contain it is not taken
  // for a channel. An id of 7 or 0 passes; -1, 7.0 and "7" do not.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto id = value.find(kChannelMarker);
  if (id == value.end() || !id->is_number_integer() || *id < 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

}  // namespace shell::ipc
