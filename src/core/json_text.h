// JSON writing that never throws on the reply path.
#pragma once

#include <charconv>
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

// A 32-bit float as a JSON number in its shortest form (0.3f gives 0.3, not
// 0.30000001192092896, which the float's widening to double would print).
inline double f32_number(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double widened = value;  // not-a-number and the infinities stay as they are
  std::from_chars(text, end, widened);
  return widened;
}

}  // namespace json_text
