/*
 * Turns the JSON arguments of a command into C++ values, or throws. The public getters fetch
 * through `required` or `present`, which both look at the surrogate list before the value, and
 * then check the JSON type themselves or in a to_ helper. A mismatch ends in `refuse`, which
 * throws, so code after a check can rely on it. The object only refers to the command name, the
 * JSON and the key list, so these must outlive it.
 */
#include "app/commands/arguments.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "shell/ipc/refusals.h"

namespace app {
namespace {

// Worded with its article to follow "got" in a refusal.
std::string_view kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    // The JSON library keeps signed and unsigned integers as separate types; the page sees no
    // difference.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a number with a fraction or an exponent";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    default: return "an unreadable value";
  }
}

}  // namespace

void Arguments::refuse_if_no_unicode_text(std::string_view key) const {
  if (std::ranges::find(lone_surrogate_keys_, key) != lone_surrogate_keys_.end()) {
    refuse(key, shell::refusal::kLoneSurrogate);
  }
}

// The surrogate check comes first, so that a damaged optional value is refused and not taken for
// an absent one. The pointer leads into args_ and is not owned.
const nlohmann::json* Arguments::present(std::string_view key) const {
  refuse_if_no_unicode_text(key);
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  if (found == args_.end() || found->is_null()) return nullptr;
  return &*found;
}

// Unlike `present`, lets an explicit null through: the key exists, so the caller's type check
// refuses it with "got null" and not as missing.
const nlohmann::json& Arguments::required(std::string_view key) const {
  refuse_if_no_unicode_text(key);
  if (!args_.is_object() || !args_.contains(key)) {
    refuse(key, fmt::format("command {} is missing the required key {}", command_, key));
  }
  return args_.at(std::string(key));
}

// Never returns, which is why to_integer can end on a call to it without a return value.
void Arguments::refuse(std::string_view key, std::string_view reason) const {
  throw ShellRejection{shell::refusal::invalid_argument(command_, key, reason)};
}

std::string Arguments::to_text(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_string()) refuse(key, fmt::format("expected a string, got {}", kind_of(value)));
  return value.get<std::string>();
}

int64_t Arguments::to_integer(std::string_view key, const nlohmann::json& value) const {
  // is_number_integer is also true for unsigned values, so those are excluded here and get the
  // range check below. 9223372036854775807 passes it; one more would not fit int64_t and is
  // refused.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    uint64_t unsigned_value = value.get<uint64_t>();
    if (unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(unsigned_value);
    }
    refuse(key, "expected an integer within the 64-bit signed range");
  }
  refuse(key, fmt::format("expected an integer, got {}", kind_of(value)));
}

std::string Arguments::text(std::string_view key) const { return to_text(key, required(key)); }

// Only a missing or null value gives nullopt; a value of the wrong type still refuses the command.
std::optional<std::string> Arguments::optional_text(std::string_view key) const {
  const nlohmann::json* value = present(key);
  if (!value) return std::nullopt;
  return to_text(key, *value);
}

int64_t Arguments::integer(std::string_view key) const { return to_integer(key, required(key)); }

std::optional<int64_t> Arguments::optional_integer(std::string_view key) const {
  const nlohmann::json* value = present(key);
  if (!value) return std::nullopt;
  return to_integer(key, *value);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double Arguments::number(std::string_view key) const {
  const nlohmann::json& value = required(key);
  if (!value.is_number()) refuse(key, fmt::format("expected a number, got {}", kind_of(value)));
  return value.get<double>();
}

bool Arguments::boolean(std::string_view key) const {
  const nlohmann::json& value = required(key);
  if (!value.is_boolean()) refuse(key, fmt::format("expected a boolean, got {}", kind_of(value)));
  return value.get<bool>();
}

// One wrong element refuses the whole array: ["a", 5] reports an integer at index 1. An empty
// array gives an empty vector.
std::vector<std::string> Arguments::texts(std::string_view key) const {
  const nlohmann::json& value = required(key);
  if (!value.is_array()) refuse(key, fmt::format("expected an array of strings, got {}", kind_of(value)));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      refuse(key, fmt::format("expected an array of strings, got {} at index {}", kind_of(value[i]), i));
    }
    texts.push_back(value[i].get<std::string>());
  }
  return texts;
}

std::shared_ptr<shell::Channel> Arguments::channel(std::string_view key, const OpenChannel& open) const {
  const nlohmann::json& value = required(key);
  // An empty `open` and one that returns null end in the same refusal.
  std::shared_ptr<shell::Channel> channel = open ? open(value) : nullptr;
  if (!channel) refuse(key, fmt::format("expected a progress channel, got {}", kind_of(value)));
  return channel;
}

// Returns the rejection instead of throwing it, so the caller decides how to deliver it.
ShellRejection missing_state(std::string_view parameter, std::string_view command) {
  return {fmt::format("state not registered for parameter `{}` of command `{}`", parameter, command)};
}

}  // namespace app
