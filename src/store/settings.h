// The settings key/value store as the pages see it, single-setting reads for
// backend code, and the custom proper-noun list.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "store/db.h"

namespace settings {

inline constexpr std::string_view kAuthTokenKey = "auth_token";

// One setting over a short-lived read-only connection of its own; absent on
// any failure. The sign-in token comes from the credential store first.
std::optional<std::string> read_setting(std::string_view key);

// Every settings row, with the credential store's token under auth_token.
errors::Result<std::map<std::string, std::string>> get_settings(db::Database& database);

// Inserts or replaces one setting; auth_token goes to the credential store.
errors::Result<void> set_setting(db::Database& database, std::string_view key,
                                 std::string_view value);

errors::Result<std::vector<std::string>> get_proper_nouns(db::Database& database);
errors::Result<void> set_proper_nouns(db::Database& database,
                                      const std::vector<std::string>& nouns);

}  // namespace settings
