// The shell's own refusals, as the page receives them (bare JSON strings): one
// wording for each, whichever layer refuses.
#pragma once

#include <string>
#include <string_view>

namespace shell {

namespace refusal {
std::string foreign_origin(std::string_view command);
std::string not_found(std::string_view command);
std::string failed(std::string_view command, std::string_view reason);
// The reason of a failure whose exception carries no text.
inline constexpr std::string_view kUnknownException = "unknown exception";
// An argument that cannot be taken: it names the key and the command, and why.
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason);
// The reason for an argument that held a UTF-16 surrogate without its pair.
inline constexpr std::string_view kLoneSurrogate =
    "the text holds a UTF-16 surrogate without its pair, which is no Unicode character";
}  // namespace refusal

}  // namespace shell
