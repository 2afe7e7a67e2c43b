// The opener's check of a URL a page asks it to open: the URL must match an
// allow entry of its scope and no deny entry. An entry is {"url": <pattern>},
// with "app": <program> when it admits only calls naming that program; an
// entry without "app" admits only calls that name no program.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_config/acl.h"

namespace app_config {

// Checks `url` (exactly as the page passed it) and the optional program
// (`with`) against the opener's plugin scope and the scopes that the given
// grants name. The refusal is the text the page gets.
std::expected<void, std::string> check_open_url(const AccessControlList& acl,
                                                std::span<const CommandGrant* const> grants,
                                                std::string_view url,
                                                const std::optional<std::string>& with);

// "Not allowed to open url <url>", followed by " with <program>" when one was named.
std::string open_url_refused(std::string_view url, const std::optional<std::string>& with);

}  // namespace app_config
