// The page arguments of one command, taken by key and converted to the types
// of the command table. A key that is missing or holds the wrong JSON type
// stops the command before it runs, with a bare text that names the key and
// the command (thrown as a ShellRejection, caught by the dispatcher).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/channel.h"

namespace app {

// A rejection of the shell's own: the page receives `text` as a bare JSON string.
struct ShellRejection {
  std::string text;
};

class Arguments {
 public:
  // `args` is the invocation's argument object; anything else counts as one
  // with no keys. The values under `lone_surrogate_keys` held a UTF-16
  // surrogate without its pair: taking one of them refuses the command.
  Arguments(std::string_view command, const nlohmann::json& args,
            std::span<const std::string> lone_surrogate_keys = {})
      : command_(command), args_(args), lone_surrogate_keys_(lone_surrogate_keys) {}

  // A string; "" is a value.
  std::string text(std::string_view key) const;
  // A string, or absent when the key is missing or null.
  std::optional<std::string> optional_text(std::string_view key) const;
  // An integer number within 64-bit range; a number written with a fraction
  // or an exponent (3.0, 3.5, 1e2) is refused.
  int64_t integer(std::string_view key) const;
  std::optional<int64_t> optional_integer(std::string_view key) const;
  // Any number; an integer is taken as its floating-point value.
  double number(std::string_view key) const;
  // true or false.
  bool boolean(std::string_view key) const;
  // An array whose elements are all strings.
  std::vector<std::string> texts(std::string_view key) const;
  // The page's progress channel, as the transport opens it from the value.
  using OpenChannel = std::function<std::shared_ptr<shell::Channel>(const nlohmann::json&)>;
  std::shared_ptr<shell::Channel> channel(std::string_view key, const OpenChannel& open) const;

 private:
  // The value under `key`, or null when the key is missing or null.
  const nlohmann::json* present(std::string_view key) const;
  const nlohmann::json& required(std::string_view key) const;
  // Refuses the command when the value under `key` held an unpaired surrogate.
  void refuse_if_no_unicode_text(std::string_view key) const;
  [[noreturn]] void refuse(std::string_view key, std::string_view reason) const;
  int64_t to_integer(std::string_view key, const nlohmann::json& value) const;
  std::string to_text(std::string_view key, const nlohmann::json& value) const;

  std::string_view command_;
  const nlohmann::json& args_;
  std::span<const std::string> lone_surrogate_keys_;
};

// The shell's rejection when a shared state record a command needs is not
// registered; `parameter` is "db" or "state".
ShellRejection missing_state(std::string_view parameter, std::string_view command);

}  // namespace app
