// JSON reading of outside text and JSON writing that never throws on the reply path.
#pragma once

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace json_text {

// Nesting allowed in JSON that comes from outside the process (server replies, manifests, the
// model catalogue, page messages). Copies, dumps and conversions of a json value recurse once per
// level, so a deeper document could exhaust the stack long after it was parsed.
inline constexpr int kMaxOutsideDepth = 64;

// True when arrays and objects in `text` nest deeper than `max_depth` (brackets inside strings do
// not count). Runs in one pass without recursion, whatever the text holds.
bool nests_deeper_than(std::string_view text, int max_depth);

// Parses JSON from outside the process without throwing: a discarded value (is_discarded()) when
// the text is not JSON or nests deeper than `max_depth`.
template <class Json = nlohmann::json>
Json parse_outside(std::string_view text, int max_depth = kMaxOutsideDepth) {
  if (nests_deeper_than(text, max_depth)) return Json(nlohmann::json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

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
