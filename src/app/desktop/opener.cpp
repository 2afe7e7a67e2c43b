#include "app/desktop/opener.h"

#include "app_config/opener_scope.h"
#include "core/unicode_text.h"

namespace desktop {

std::expected<void, std::string> open_url(const app_config::AccessControlList& acl,
                                          std::span<const app_config::CommandGrant* const> grants,
                                          std::string_view url,
                                          const std::optional<std::string>& with,
                                          const UrlLauncher& launch) {
  if (auto allowed = app_config::check_open_url(acl, grants, url, with); !allowed) return allowed;
  // A scope may name a program to open with; this desktop only knows its
  // default handlers.
  if (with) return std::unexpected("Opening with a named program is not supported: " + unicode::excerpt(*with));
  if (auto opened = launch(url); !opened) return std::unexpected(opened.error().message);
  return {};
}

}  // namespace desktop
