// Opens a URL with the desktop's default handler for its scheme (the web
// browser, the mail program). Callers check the URL against what the page may
// open before.
#pragma once

#include <string_view>

#include "core/errors.h"

namespace x11 {

// Fails with the desktop's reason when no handler takes the URL.
errors::Result<void> open_url(std::string_view url);

}  // namespace x11
