// JSON writing that never throws on the reply path.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace json_text {

// Compact JSON, non-ASCII written as UTF-8; invalid UTF-8 becomes U+FFFD instead of throwing.
template <class Json>
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Two-space indentation, same guarantees.
template <class Json>
std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace json_text
