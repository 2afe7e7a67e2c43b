// The one error value of the backend: a single English text, nothing else.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace errors {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

struct AppError {
  std::string message;

  AppError() = default;
  explicit AppError(std::string text) : message(std::move(text)) {}

  // Display text: the message itself.
  const std::string& display() const { return message; }
  // Log form: AppError { message: "..." } with quotes, backslashes and control characters escaped.
  std::string diagnostic() const;
  // What a failed command hands to the page: {"message":"..."} and nothing else.
  std::string to_json() const;

  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(std::string text) {
  return std::unexpected(AppError(std::move(text)));
}
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

// "<system description> (os error N)".
AppError from_os(std::error_code code);
AppError from_errno(int error_number);

// A text quoted as a diagnostic value: "..." with escapes.
std::string debug_quoted(std::string_view text);

// An optional text as a diagnostic value: Some("...") or None.
std::string debug_optional(const std::optional<std::string>& text);

// Inside a catch block: an excerpt of the exception's what() (it may carry
// any text), or "unknown error" for one that is not a std::exception. For
// the tops of threads, which catch all.
std::string current_exception_text();

}  // namespace errors
