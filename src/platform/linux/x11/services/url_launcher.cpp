/*
 * Passes the URL to GIO and turns its GError into a failed result.
 */
#include "platform/linux/x11/services/url_launcher.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <string>

#include "core/unicode_text.h"

namespace x11 {

errors::Result<void> open_url(std::string_view url) {
  // A string_view may lack the terminating null the C call needs.
  std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message =
        fmt::format("Failed to open {}: {}", unicode::excerpt(text), unicode::excerpt(error->message));
    // Freed only after the message is built from it.
    g_error_free(error);
    return errors::fail(message);
  }
  return {};
}

}  // namespace x11
