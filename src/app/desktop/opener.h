// The opener as the pages use it: a URL a page asks to open goes to the
// desktop's default handler only when the permission set's opener scope
// admits it (http, https, mailto and tel; nothing named to open it with).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_config/acl.h"
#include "core/errors.h"

namespace desktop {

// The desktop's default handler for a URL (x11::open_url on Linux).
using UrlLauncher = std::function<errors::Result<void>(std::string_view url)>;

// Refused with the scope's text ("Not allowed to open url <url>"), or with
// the launcher's when the desktop cannot open it. `grants` are the calling
// page's grants of "plugin:opener|open_url".
std::expected<void, std::string> open_url(const app_config::AccessControlList& acl,
                                          std::span<const app_config::CommandGrant* const> grants,
                                          std::string_view url,
                                          const std::optional<std::string>& with,
                                          const UrlLauncher& launch);

}  // namespace desktop
