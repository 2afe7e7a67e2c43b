#include "shell/ipc/refusals.h"

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace shell {

namespace refusal {
// Command names and argument keys are the page's, and so may be an exception's text.
std::string foreign_origin(std::string_view command) {
  return fmt::format("Command {} not allowed: the page is not one of the application's own",
                     unicode::excerpt(command));
}
std::string not_found(std::string_view command) {
  return fmt::format("command {} not found", unicode::excerpt(command));
}
std::string failed(std::string_view command, std::string_view reason) {
  return fmt::format("command {} failed: {}", unicode::excerpt(command), unicode::excerpt(reason));
}
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid argument `{}` of command `{}`: {}", unicode::excerpt(key), unicode::excerpt(command),
                     reason);
}
}  // namespace refusal

}  // namespace shell
