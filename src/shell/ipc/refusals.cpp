#include "shell/ipc/refusals.h"

#include <fmt/format.h>

namespace shell {

namespace refusal {
std::string foreign_origin(std::string_view command) {
  return fmt::format("Command {} not allowed: the page is not one of the application's own", command);
}
std::string not_found(std::string_view command) { return fmt::format("command {} not found", command); }
std::string failed(std::string_view command, std::string_view reason) {
  return fmt::format("command {} failed: {}", command, reason);
}
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, reason);
}
}  // namespace refusal

}  // namespace shell
