/*
 * Turns failures into text for messages, logs and pages. from_errno goes through from_os, so both
 * word system errors alike, and diagnostic and debug_optional share the escaping of debug_quoted.
 */
#include "core/errors.h"

#include <exception>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/unicode_text.h"

namespace errors {

std::string AppError::diagnostic() const {
  return "AppError { message: " + debug_quoted(message) + " }";
}

std::string AppError::to_json() const {
  nlohmann::ordered_json object;
  object["message"] = message;
  return json_text::dump(object);
}

AppError from_os(std::error_code code) {
  return AppError(fmt::format("{} (os error {})", code.message(), code.value()));
}

AppError from_errno(int error_number) {
  return from_os(std::error_code(error_number, std::generic_category()));
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, because bytes of 0x80 and above could be negative as char and be taken for control
  // characters; this way UTF-8 text passes unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string current_exception_text() {
  try {
    // Rethrows the exception being handled to learn its type; with none active, this would end the
    // process.
    throw;
  } catch (const std::exception& e) {
    return unicode::excerpt(e.what());
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace errors
